// A loopback plug at the far end: transmit data wired to receive data (a character arrives as
// its last stop bit leaves), RTS to CTS and DTR to DSR; it records the USART's output pins.
#pragma once

#include "machine/cable.h"

#include <vector>

class loopback : public far_end {
  public:
    struct pin_change {
        usart_pins_out pins;
        machine_time_ns t;
    };

    void plugged(cable& c, const usart_format& format, usart_pins_out pins) override {
        (void)format;
        cable_ = &c;
        changes.push_back({pins, c.now()});
        follow(pins);
    }
    void unplugged() override { cable_ = nullptr; }
    void char_sent(std::uint8_t data, machine_time_ns start, machine_time_ns end) override {
        (void)end;
        ++sent;
        if (cable_ != nullptr) {
            cable_->send_at(data, start);
        }
    }
    void pins_changed(usart_pins_out pins, machine_time_ns t) override {
        changes.push_back({pins, t});
        follow(pins);
    }

    unsigned long sent = 0;
    std::vector<pin_change> changes;

  private:
    void follow(usart_pins_out pins) {
        cable_->set_cts(pins.rts);
        cable_->set_dsr(pins.dtr);
    }

    cable* cable_ = nullptr;
};
