// Fuzzes the simulated modem's command parser and dialler with an arbitrary byte stream from
// the program. The first byte picks the modem's settings (command-line limit, answering ERROR,
// line noise, going dead); then 0xFE v sets DTR (bit 0) and RTS (bit 1), 0xFF n lets n
// seconds pass, and any other byte arrives as a character one character time (1200 bit/s)
// after the one before. The phone line it dials must see a sound sequence of events.
#include <cstdint>
#include <cstring>

#include "fuzz_support.h"
#include "line/hayes_modem.h"

namespace {

constexpr line_time_ns ns_per_s = 1'000'000'000;
constexpr line_time_ns char_time_ns = 8'333'333; // 10 bits at 1200 bit/s
constexpr std::uint8_t set_lines = 0xFE;
constexpr std::uint8_t pass_time = 0xFF;
// The longest a dial string can keep the modem busy: 255 pauses of 255 s each and more.
constexpr line_time_ns settle_ns = 86'400 * ns_per_s;

// A phone line that checks what the modem does on it.
class checked_line : public phone_line {
  public:
    void off_hook(line_time_ns t) override {
        step(t);
        fuzz::check(!off_hook_, "off hook twice");
        off_hook_ = true;
    }
    void on_hook(line_time_ns t) override {
        step(t);
        fuzz::check(off_hook_, "on hook twice");
        off_hook_ = false;
        // Hanging up cuts a tone or pulse train short.
        digit_end_ = t;
    }
    void digit(char d, dial_method method, line_time_ns t, line_time_ns duration) override {
        step(t);
        fuzz::check(off_hook_, "a digit keyed on hook");
        fuzz::check(t >= digit_end_, "a digit keyed over the one before");
        const bool tone = (d >= '0' && d <= '9') || (d >= 'A' && d <= 'D') || d == '*' || d == '#';
        fuzz::check(tone, "a digit that is no key");
        fuzz::check(method == dial_method::tone || (d >= '0' && d <= '9'),
                    "a pulse digit that is no number");
        digit_end_ = t + duration;
    }
    void dial_string_done(line_time_ns t) override { step(t); }
    void dial_aborted(line_time_ns t, const char* unkeyed) override {
        step(t);
        fuzz::check(unkeyed != nullptr, "aborted dial without its digits");
        digit_end_ = t;
    }
    bool is_off_hook() const { return off_hook_; }

  private:
    void step(line_time_ns t) {
        fuzz::check(t >= last_, "phone line events out of time order");
        last_ = t;
    }
    bool off_hook_ = false;
    line_time_ns last_ = 0;
    line_time_ns digit_end_ = 0;
};

modem_settings settings_from(std::uint8_t b) {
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

void drain(hayes_modem& modem) {
    while (modem.output_ready()) {
        modem.take_output();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    checked_line line;
    hayes_modem modem(settings_from(data[0]), line, nullptr);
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
        fuzz::check(modem.off_hook() == line.is_off_hook(), "hook state differs from the line");
        fuzz::check(modem.next_action() == line_time_never || modem.next_action() >= t ||
                        modem.next_action() + char_time_ns >= t,
                    "an action left overdue");
        drain(modem);
    }
    // Left alone, every dial ends and the modem is back in command state.
    modem.run_until(t + settle_ns);
    fuzz::check(modem.next_action() == line_time_never, "the modem never settles");
    fuzz::check(modem.off_hook() == line.is_off_hook(), "hook state differs from the line");
    drain(modem);
    return 0;
}
