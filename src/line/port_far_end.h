// An outside line (a host serial device, a TCP connection) at the far end of a USART's cable:
// the line follows what the driver programs into the emulated hardware (bit rate and
// character format, DTR, RTS, break), and the line's modem inputs, bytes and breaks come back
// to the emulated pins at the line's pace. Runs with the clock in real time.
#pragma once

#include "line/line_port.h"
#include "machine/cable.h"

#include <deque>
#include <functional>
#include <string>

class line_trace;

// The line format for the host side of a USART programmed as `f`.
line_format line_format_for(const usart_format& f);

class port_far_end : public far_end {
  public:
    // `on_lost` is told once when the line is lost (its errno value), after the bytes read
    // before the loss have gone onto the receive wire.
    port_far_end(line_port& port, line_trace* trace, std::function<void(int error)> on_lost);
    ~port_far_end() override;
    port_far_end(const port_far_end&) = delete;
    port_far_end& operator=(const port_far_end&) = delete;

    void plugged(cable& c, const usart_format& format, usart_pins_out pins) override;
    void unplugged() override;
    void char_sent(std::uint8_t data, machine_time_ns start, machine_time_ns end) override;
    void pins_changed(usart_pins_out pins, machine_time_ns t) override;
    void format_changed(const usart_format& format, machine_time_ns t) override;

    // Takes what the line has now (the clock's watch of the descriptor calls this).
    void take_input();

  private:
    void poll();
    void schedule_poll();
    void refresh_inputs();
    void flush_output();
    void deliver();
    void schedule_deliver(machine_time_ns at);
    void check_lost();
    void watch(bool on);
    void trace_pins(const usart_pins_out& pins, machine_time_ns t);
    void trace_inputs(const modem_inputs& in, machine_time_ns t);
    void trace_sent_byte(std::uint8_t c, machine_time_ns t);
    void trace_received_byte(std::uint8_t c, machine_time_ns t);

    line_port& port_;
    line_trace* trace_;
    std::function<void(int)> on_lost_;
    cable* cable_ = nullptr;

    machine_time_ns char_time_ = machine_time_never;
    usart_pins_out pins_{};
    bool pins_known_ = false;
    modem_inputs inputs_{};
    bool inputs_known_ = false;
    bool lost_told_ = false;
    bool watching_ = false;
    int watched_fd_ = -1;

    // Bytes the USART sent that the line has not taken yet.
    std::deque<std::uint8_t> out_;
    // What the line gave that has not gone onto the receive wire yet.
    std::deque<line_input> in_;
    machine_time_ns line_free_at_ = 0;
    // When the line was last read, and how far the clock then stood ahead of the wall.
    machine_time_ns read_at_ = machine_time_never;
    machine_time_ns read_lead_ = 0;
    machine_clock::event_id deliver_event_ = 0;
    machine_time_ns deliver_at_ = machine_time_never;
    machine_clock::event_id poll_event_ = 0;
    bool poll_queued_ = false;
    machine_clock::event_id break_event_ = 0;
    bool break_queued_ = false;

    // The trace's command and answer lines being assembled.
    std::string sent_line_;
    std::string received_line_;
};
