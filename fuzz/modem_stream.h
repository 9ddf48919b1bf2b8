// The byte stream that drives the simulated modem in the modem and phone network fuzz
// targets: the first byte picks the modem's settings (command-line limit, answering ERROR,
// line noise, going dead, power, &D); then 0xFE v sets DTR (bit 0) and RTS (bit 1), 0xFF n
// lets n seconds pass, and any other byte arrives as a character one character time
// (1200 bit/s) after the one before. The phone line the modem dials checks that it sees a
// sound sequence of events and passes them on.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "sim/hayes_modem.h"

namespace fuzz {

constexpr line_time_ns ns_per_s = 1'000'000'000;
constexpr line_time_ns char_time_ns = 8'333'333; // 10 bits at 1200 bit/s
constexpr std::uint8_t set_lines = 0xFE;
constexpr std::uint8_t pass_time = 0xFF;
// The longest a dial string can keep the modem busy: 255 pauses of 255 s each and more.
constexpr line_time_ns settle_ns = 86'400 * ns_per_s;

// A phone line that checks what the modem does on it, then hands it on (when given one).
class checked_line : public phone_line {
  public:
    explicit checked_line(phone_line* next = nullptr) : next_(next) {}

    void off_hook(line_time_ns t) override {
        step(t);
        check(!off_hook_, "off hook twice");
        off_hook_ = true;
        ++off_hooks_;
        if (next_ != nullptr) {
            next_->off_hook(t);
        }
    }
    void on_hook(line_time_ns t) override {
        step(t);
        check(off_hook_, "on hook twice");
        off_hook_ = false;
        // Hanging up cuts a tone or pulse train short.
        digit_end_ = t;
        if (next_ != nullptr) {
            next_->on_hook(t);
        }
    }
    void digit(char d, dial_method method, line_time_ns t, line_time_ns duration) override {
        step(t);
        check(off_hook_, "a digit keyed on hook");
        check(t >= digit_end_, "a digit keyed over the one before");
        const bool key = (d >= '0' && d <= '9') || (d >= 'A' && d <= 'D') || d == '*' || d == '#';
        check(key, "a digit that is no key");
        check(method == dial_method::tone || (d >= '0' && d <= '9'),
              "a pulse digit that is no number");
        digit_end_ = t + duration;
        if (next_ != nullptr) {
            next_->digit(d, method, t, duration);
        }
    }
    void dial_string_done(line_time_ns t) override {
        step(t);
        if (next_ != nullptr) {
            next_->dial_string_done(t);
        }
    }
    void dial_aborted(line_time_ns t, const char* unkeyed) override {
        step(t);
        check(unkeyed != nullptr, "aborted dial without its digits");
        digit_end_ = t;
        if (next_ != nullptr) {
            next_->dial_aborted(t, unkeyed);
        }
    }
    void dial_refused(line_time_ns t, const char* dial_string) override {
        step(t);
        check(dial_string != nullptr, "refused dial without its string");
        ++refusals_;
        if (next_ != nullptr) {
            next_->dial_refused(t, dial_string);
        }
    }
    void line_noise(line_time_ns t, std::uint8_t sent, std::uint8_t arrived) override {
        step(t);
        check(sent != arrived, "line noise that changed nothing");
        if (next_ != nullptr) {
            next_->line_noise(t, sent, arrived);
        }
    }
    bool is_off_hook() const { return off_hook_; }
    // Calls the network may report: every time off hook, and every dial the modem refused.
    int calls() const { return off_hooks_ + refusals_; }

  private:
    void step(line_time_ns t) {
        check(t >= last_, "phone line events out of time order");
        last_ = t;
    }
    phone_line* next_;
    bool off_hook_ = false;
    int off_hooks_ = 0;
    int refusals_ = 0;
    line_time_ns last_ = 0;
    line_time_ns digit_end_ = 0;
};

inline modem_settings modem_settings_from(std::uint8_t b) {
    modem_settings s;
    s.command_limit = (b & 0x01) != 0 ? 40 : 255;
    s.answers_error = (b & 0x02) != 0;
    s.noise_every = (b & 0x04) != 0 ? 7 : 0;
    static constexpr int dead_after[] = {-1, 0, 2, 5};
    s.dead_after_commands = dead_after[(b >> 3) & 0x03];
    s.powered = (b & 0x20) == 0;
    s.dtr_mode = static_cast<std::uint8_t>((b >> 6) % 3);
    return s;
}

// Feeds data[1..size) to the modem as the program would, then lets it settle; returns the
// time the stream ended.
inline line_time_ns drive_modem(hayes_modem& modem, const checked_line& line,
                                const std::uint8_t* data, std::size_t size) {
    line_time_ns t = 0;
    for (std::size_t i = 1; i < size; ++i) {
        const std::uint8_t b = data[i];
        if ((b == set_lines || b == pass_time) && i + 1 < size) {
            const std::uint8_t v = data[++i];
            if (b == set_lines) {
                modem.set_dtr((v & 0x01) != 0, t);
                modem.set_rts((v & 0x02) != 0, t);
            } else {
                t += v * ns_per_s;
                modem.run_until(t);
            }
        } else {
            modem.receive(b, t);
            t += char_time_ns;
        }
        check(modem.off_hook() == line.is_off_hook(), "hook state differs from the line");
        while (modem.output_ready()) {
            modem.take_output();
        }
    }
    // Left alone, every dial ends and the modem is back in command state.
    t += settle_ns;
    modem.run_until(t);
    check(modem.next_action() == line_time_never, "the modem never settles");
    check(modem.off_hook() == line.is_off_hook(), "hook state differs from the line");
    while (modem.output_ready()) {
        modem.take_output();
    }
    return t;
}

} // namespace fuzz
