// The simulated modem on a cable: its pins once plugged, its answers paced one character
// time apart, RTS holding them back, and its dialling timeline running on the clock.
#include "machine/cable.h"
#include "machine/clock.h"
#include "sim/call_recorder.h"
#include "sim/hayes_modem.h"
#include "sim/modem_far_end.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// 1200 bit/s, 8 data bits, no parity, one stop bit: ten bits.
const machine_time_ns char_time = usart_char_time_ns(usart_format{});

struct cable_rig {
    explicit cable_rig(modem_settings settings = {})
        : modem(settings, phone, nullptr), far(modem),
          line(clock,
               cable::wiring{[this](std::uint8_t data, usart_rx_flags) {
                                 received.push_back(static_cast<char>(data));
                                 times.push_back(clock.now());
                             },
                             nullptr, [] { return usart_format{}; }, [this] { return pins; }}) {
        line.plug(&far);
    }
    ~cable_rig() { line.unplug(); }

    void run_to(machine_time_ns t) {
        while (clock.run_next(t)) {
        }
        clock.advance_to(t);
    }

    // The program sends `text` from now, back to back, as the USART would.
    void send(const std::string& text) {
        for (const char c : text) {
            const machine_time_ns start = clock.now();
            run_to(start + char_time);
            line.notify_char_sent(static_cast<std::uint8_t>(c), start, clock.now());
        }
    }

    void set_rts(bool on) {
        pins.rts = on;
        line.notify_pins_out(pins);
    }

    machine_clock clock;
    call_recorder phone;
    hayes_modem modem;
    modem_far_end far;
    usart_pins_out pins{true, true, false};
    cable line;
    std::string received;
    std::vector<machine_time_ns> times;
};

TEST(ModemFarEnd, PinsOnceCabled) {
    cable_rig on;
    EXPECT_TRUE(on.line.pins_in().cts);
    EXPECT_TRUE(on.line.pins_in().dsr);
    EXPECT_FALSE(on.line.pins_in().cd);
    modem_settings off;
    off.powered = false;
    cable_rig dark(off);
    EXPECT_EQ(dark.line.pins_in(), usart_pins_in{});
}

TEST(ModemFarEnd, AnswersComeOneCharacterTimeApart) {
    cable_rig rig;
    rig.send("AT\r");
    const machine_time_ns cr = rig.clock.now();
    rig.run_to(cr + 100 * ns_per_ms);
    EXPECT_EQ(rig.received, "AT\r\r\nOK\r\n");
    ASSERT_EQ(rig.times.size(), 9u);
    // The echo of each character follows it; the result follows the echo of CR.
    for (std::size_t k = 1; k < rig.times.size(); ++k) {
        EXPECT_GE(rig.times[k] - rig.times[k - 1], char_time) << k;
    }
    EXPECT_EQ(rig.times.back(), cr + 7 * char_time);
}

TEST(ModemFarEnd, DroppedRtsHoldsTheAnswerUntilRaised) {
    cable_rig rig;
    rig.set_rts(false);
    rig.send("AT\r");
    rig.run_to(rig.clock.now() + 1 * ns_per_s);
    EXPECT_EQ(rig.received, "");
    rig.set_rts(true);
    rig.run_to(rig.clock.now() + 1 * ns_per_s);
    EXPECT_EQ(rig.received, "AT\r\r\nOK\r\n");
}

TEST(ModemFarEnd, DiallingRunsOnTheClock) {
    cable_rig rig;
    rig.send("ATDT12;\r");
    const machine_time_ns cr = rig.clock.now();
    rig.run_to(cr + 10 * ns_per_s);
    EXPECT_EQ(rig.received, "ATDT12;\r\r\nOK\r\n");
    // Two seconds of blind-dial wait, two tones with their gaps, then OK on the line.
    EXPECT_EQ(rig.times.back(), cr + 2380 * ns_per_ms + 6 * char_time);
    ASSERT_EQ(rig.phone.calls().size(), 1u);
    EXPECT_EQ(rig.phone.calls()[0].number, "12");
}

} // namespace
