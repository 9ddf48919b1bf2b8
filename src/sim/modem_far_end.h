// The simulated Hayes modem at the far end of a USART's cable: characters from the program go
// to the modem as they arrive, the modem's answers go back one at a time at the line's pace
// (so that RTS flow control acts between any two of them), and its own timeline (dialling,
// pauses) runs as events on the machine's clock.
#pragma once

#include "machine/cable.h"
#include "sim/hayes_modem.h"

class modem_far_end : public far_end {
  public:
    explicit modem_far_end(hayes_modem& modem) : modem_(modem) {}
    ~modem_far_end() override;
    modem_far_end(const modem_far_end&) = delete;
    modem_far_end& operator=(const modem_far_end&) = delete;

    void plugged(cable& c, const usart_format& format, usart_pins_out pins) override;
    void unplugged() override;
    void char_sent(std::uint8_t data, machine_time_ns start, machine_time_ns end) override;
    void pins_changed(usart_pins_out pins, machine_time_ns t) override;
    void format_changed(const usart_format& format, machine_time_ns t) override;

  private:
    // After every change: drive the pins, send what may go now, and queue the next wake-up.
    void update();
    void wake();

    hayes_modem& modem_;
    cable* cable_ = nullptr;
    machine_time_ns char_time_ = machine_time_never;
    // The receive line is busy with our last character until then.
    machine_time_ns line_free_at_ = 0;
    machine_time_ns wake_at_ = machine_time_never;
    machine_clock::event_id wake_event_ = 0;
};
