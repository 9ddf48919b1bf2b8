// A far end that sends a fixed stream of bytes to the channel, back to back at the line's
// character rate, either honouring the USART's RTS (no new character starts while RTS is
// dropped, as a modem with hardware flow control does) or ignoring it.
#pragma once

#include "machine/cable.h"

#include <cstdint>
#include <utility>
#include <vector>

class stream_source : public far_end {
  public:
    struct pin_change {
        usart_pins_out pins;
        std::size_t sent; // characters started before the change
    };

    stream_source(std::vector<std::uint8_t> bytes, bool honour_rts)
        : bytes_(std::move(bytes)), honour_rts_(honour_rts) {}

    void plugged(cable& c, const usart_format& format, usart_pins_out pins) override {
        (void)format;
        cable_ = &c;
        pins_ = pins;
    }
    void unplugged() override { cable_ = nullptr; }
    void char_sent(std::uint8_t, machine_time_ns, machine_time_ns) override {}
    void pins_changed(usart_pins_out pins, machine_time_ns) override {
        pins_ = pins;
        if (!started_) {
            return;
        }
        changes.push_back({pins, next_});
        if (idle_ && pins.rts) {
            next();
        }
    }

    // Starts the stream at the current time; pin changes before it are not recorded.
    void begin() {
        started_ = true;
        next();
    }
    std::size_t sent() const { return next_; }
    bool finished() const { return next_ == bytes_.size(); }

    std::vector<pin_change> changes;

  private:
    void next() {
        idle_ = true;
        if (cable_ == nullptr || finished() || (honour_rts_ && !pins_.rts)) {
            return;
        }
        idle_ = false;
        cable_->send(bytes_[next_++]);
        cable_->clock().schedule_in(usart_char_time_ns(cable_->format()), [this] { next(); });
    }

    std::vector<std::uint8_t> bytes_;
    bool honour_rts_;
    cable* cable_ = nullptr;
    usart_pins_out pins_;
    std::size_t next_ = 0;
    bool idle_ = true;
    bool started_ = false;
};
