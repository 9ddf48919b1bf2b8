// The simulated Hayes modem driven as the cable drives it: characters typed one a character
// time at 1200 bit/s, time let pass, and what the modem sent back taken as text. `Line` is
// the phone line behind it, kept in the fixture for the test to look at.
#pragma once

#include "sim/hayes_modem.h"

#include <cstdint>
#include <string>

// One character at 1200 bit/s, 10 bits.
inline constexpr line_time_ns char_time = 8'333'333;

template <class Line> struct modem_fixture {
    explicit modem_fixture(modem_settings settings = {}) : modem(settings, line, nullptr) {
        modem.set_dtr(true, 0);
        modem.set_rts(true, 0);
    }

    // Sends `text` one character per character time from `now`, then lets `after` pass.
    std::string type(const std::string& text, line_time_ns after = 0) {
        for (const char c : text) {
            now += char_time;
            modem.receive(static_cast<std::uint8_t>(c), now);
        }
        return wait(after);
    }
    // Lets `after` pass and takes what the modem sent meanwhile.
    std::string wait(line_time_ns after) {
        now += after;
        modem.run_until(now);
        return drain();
    }
    std::string drain() {
        std::string out;
        while (modem.output_ready()) {
            out.push_back(static_cast<char>(modem.take_output()));
        }
        return out;
    }

    Line line;
    hayes_modem modem;
    line_time_ns now = 0;
};
