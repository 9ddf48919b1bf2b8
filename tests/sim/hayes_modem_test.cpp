// The simulated Hayes modem on its own: command lines, echo and result codes, S-registers,
// dialling times, aborts, flow control, DTR and its pins, driven character by character.
#include "sim/call_recorder.h"
#include "sim/hayes_modem.h"
#include "sim/modem_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr line_time_ns ms = 1'000'000;
constexpr line_time_ns s = 1000 * ms;

// Logs every phone line event as text with its time, and records calls.
struct event_log : call_recorder {
    std::vector<std::string> events;

    void off_hook(line_time_ns t) override {
        events.push_back(stamp(t) + " off");
        call_recorder::off_hook(t);
    }
    void on_hook(line_time_ns t) override {
        events.push_back(stamp(t) + " on");
        call_recorder::on_hook(t);
    }
    void digit(char d, dial_method m, line_time_ns t, line_time_ns duration) override {
        events.push_back(stamp(t) + " " + (m == dial_method::tone ? "T" : "P") + d + "/" +
                         std::to_string(duration / ms));
        call_recorder::digit(d, m, t, duration);
    }
    void dial_string_done(line_time_ns t) override {
        events.push_back(stamp(t) + " done");
        call_recorder::dial_string_done(t);
    }
    void dial_aborted(line_time_ns t, const char* unkeyed) override {
        events.push_back(stamp(t) + " aborted " + unkeyed);
        call_recorder::dial_aborted(t, unkeyed);
    }
    void dial_refused(line_time_ns t, const char* dial_string) override {
        events.push_back(stamp(t) + " refused " + dial_string);
    }
    void line_noise(line_time_ns t, std::uint8_t sent, std::uint8_t arrived) override {
        events.push_back(stamp(t) + " noise " + static_cast<char>(sent) + ">" +
                         static_cast<char>(arrived));
    }
    static std::string stamp(line_time_ns t) { return std::to_string(t / ms); }
};

using fixture = modem_fixture<event_log>;

TEST(HayesModem, CommandLinesAnswerWithEchoAndResult) {
    struct row {
        std::string input;
        std::string output;
    };
    const std::vector<row> rows = {
        {"AT\r", "AT\r\r\nOK\r\n"},
        {"at\r", "at\r\r\nOK\r\n"},
        {"xyz at\r", "xyz at\r\r\nOK\r\n"}, // what stands before "AT" is echoed and ignored
        {"ATX\r", "ATX\r\r\nERROR\r\n"},
        {"AT E1 V1 Q0 &F\r", "AT E1 V1 Q0 &F\r\r\nOK\r\n"},
        {"ATE2\r", "ATE2\r\r\nERROR\r\n"},
        {"ATH0;\r", "ATH0;\r\r\nOK\r\n"},
        {"ATS6?\r", "ATS6?\r\r\n002\r\n\r\nOK\r\n"},
        {"ATS11?S8?\r", "ATS11?S8?\r\r\n095\r\n\r\n002\r\n\r\nOK\r\n"},
        {"ATS6=7S6?\r", "ATS6=7S6?\r\r\n007\r\n\r\nOK\r\n"},
        {"ATS6=256\r", "ATS6=256\r\r\nERROR\r\n"},
        {"ATS256?\r", "ATS256?\r\r\nERROR\r\n"},
        {"AT&D2&K0\r", "AT&D2&K0\r\r\nOK\r\n"},
        {"AT&D3\r", "AT&D3\r\r\nERROR\r\n"},
        {"AT&K1\r", "AT&K1\r\r\nERROR\r\n"},
        {"ATDT12W3;\r", "ATDT12W3;\r\r\nERROR\r\n"},
        {"ATV0\r", "ATV0\r0\r"},
        {"ATV0X\r", "ATV0X\r4\r"},
        {"ATQ1\r", "ATQ1\r"},
        {"ATE0\r", "ATE0\r\r\nOK\r\n"},
        {"ATE0\rAT\r", "ATE0\r\r\nOK\r\n\r\nOK\r\n"},
        {"ATX\b\r", "ATX\b\r\r\nOK\r\n"}, // a backspace takes the character back
        {"ATZ X\r", "ATZ X\r\r\nOK\r\n"}, // Z ends the line
    };
    for (const row& r : rows) {
        fixture f;
        EXPECT_EQ(f.type(r.input), r.output) << r.input;
    }
}

TEST(HayesModem, ZRestoresTheProfileAndHangsUp) {
    fixture f;
    f.type("ATE0V0S11=60H1\r");
    EXPECT_TRUE(f.modem.off_hook());
    // The answer already speaks the restored profile: no echo yet, then a verbal OK.
    EXPECT_EQ(f.type("ATZ\r"), "\r\nOK\r\n");
    EXPECT_FALSE(f.modem.off_hook());
    EXPECT_EQ(f.modem.s_register(11), 95);
    EXPECT_EQ(f.type("AT\r"), "AT\r\r\nOK\r\n");
}

// &W keeps the active profile in the modem: Z restores it from then on, &F the factory's.
TEST(HayesModem, WStoresTheProfileThatZRestores) {
    fixture f;
    EXPECT_EQ(f.type("ATS11=50&W\r"), "ATS11=50&W\r\r\nOK\r\n");
    f.type("ATS11=70V0\r");
    EXPECT_EQ(f.type("ATZ\r"), "ATZ\r\r\nOK\r\n");
    EXPECT_EQ(f.modem.s_register(11), 50);
    EXPECT_EQ(f.type("AT&F\r"), "AT&F\r\r\nOK\r\n");
    EXPECT_EQ(f.modem.s_register(11), 95);
    f.type("ATZ\r");
    EXPECT_EQ(f.modem.s_register(11), 50);
    EXPECT_EQ(f.type("AT&W1\r"), "AT&W1\r\r\nERROR\r\n");
}

// Blanks, hyphens and parentheses are for the reader: the digits are keyed as without them;
// any other character refuses the dial.
TEST(HayesModem, FillersOfTheDialStringAreSkipped) {
    const struct {
        const char* dial;
        const char* result;
        const char* number;
    } cases[] = {
        {"ATDT03-1111-0006;\r", "OK", "0311110006"},  {"ATDT(03)1111-0006;\r", "OK", "0311110006"},
        {"ATDT 03 1111 0006;\r", "OK", "0311110006"}, {"ATDT03.1111.0006;\r", "ERROR", nullptr},
        {"ATDT03/1111;\r", "ERROR", nullptr},
    };
    for (const auto& c : cases) {
        fixture f;
        const std::string out = f.type(c.dial, 10 * s);
        EXPECT_TRUE(out.ends_with(std::string("\r\n") + c.result + "\r\n")) << c.dial << out;
        if (c.number == nullptr) {
            EXPECT_TRUE(f.line.calls().empty()) << c.dial;
            continue;
        }
        ASSERT_EQ(f.line.calls().size(), 1u) << c.dial;
        EXPECT_EQ(f.line.calls()[0].number, c.number) << c.dial;
    }
}

TEST(HayesModem, CommandLineLimit) {
    struct row {
        std::uint16_t limit;
        std::size_t length;
        const char* result;
    };
    const std::vector<row> rows = {
        {255, 255, "OK"}, {255, 256, "ERROR"}, {40, 40, "OK"}, {40, 41, "ERROR"}};
    for (const row& r : rows) {
        modem_settings settings;
        settings.command_limit = r.limit;
        fixture f(settings);
        // H1 at the start shows whether anything ran.
        const std::string line = "ATH1" + std::string(r.length - 2, ' ');
        const std::string out = f.type(line + "\r");
        EXPECT_EQ(out.substr(line.size() + 1), std::string("\r\n") + r.result + "\r\n")
            << r.limit << " " << r.length;
        EXPECT_EQ(f.modem.off_hook(), std::string(r.result) == "OK");
    }
}

TEST(HayesModem, ToneDialFromOnHookWaitsS6ThenKeysS11Tones) {
    fixture f;
    f.type("ATDT123;\r");
    const line_time_ns cr = f.now;
    EXPECT_TRUE(f.modem.off_hook());
    EXPECT_EQ(f.type("", 2 * s + 569 * ms), ""); // no OK before the last gap has ended
    EXPECT_EQ(f.type("", 1 * ms), "\r\nOK\r\n");
    const std::string c = event_log::stamp(cr);
    const auto at = [&](line_time_ns d) { return event_log::stamp(cr + d); };
    EXPECT_EQ(f.line.events,
              (std::vector<std::string>{c + " off", at(2 * s) + " T1/95", at(2190 * ms) + " T2/95",
                                        at(2380 * ms) + " T3/95", at(2570 * ms) + " done"}));
    // Off hook already: the digits follow at once, and S11 sets their length.
    f.line.events.clear();
    f.type("ATS11=60DT#;\r");
    const line_time_ns cr2 = f.now;
    f.type("", s);
    EXPECT_EQ(f.line.events,
              (std::vector<std::string>{event_log::stamp(cr2) + " T#/60",
                                        event_log::stamp(cr2 + 120 * ms) + " done"}));
    ASSERT_EQ(f.line.calls().size(), 1u);
    EXPECT_EQ(f.line.calls()[0].number, "123");
    EXPECT_EQ(f.line.calls()[0].keyed, std::vector<std::string>{"#"});
}

TEST(HayesModem, PulseDialTenPulsesASecondAndStaysPulse) {
    fixture f;
    f.type("ATDP1,02;\r");
    const line_time_ns cr = f.now;
    f.type("", 20 * s);
    const auto at = [&](line_time_ns d) { return event_log::stamp(cr + d); };
    // 1: 100 ms and 700 ms; the comma pauses S8 = 2 s; 0 is ten pulses; 2 is two.
    EXPECT_EQ(f.line.events,
              (std::vector<std::string>{event_log::stamp(cr) + " off", at(2 * s) + " P1/100",
                                        at(4800 * ms) + " P0/1000", at(6500 * ms) + " P2/200",
                                        at(7400 * ms) + " done"}));
    // D without T or P keeps pulse; T switches back.
    f.line.events.clear();
    f.type("ATD5;\r", 2 * s);
    f.type("ATDT5;\r", 5 * s);
    ASSERT_EQ(f.line.events.size(), 4u);
    EXPECT_NE(f.line.events[0].find(" P5/500"), std::string::npos);
    EXPECT_NE(f.line.events[2].find(" T5/95"), std::string::npos);
}

TEST(HayesModem, CharacterWhileDiallingAbortsWithNoCarrier) {
    struct row {
        line_time_ns after_cr; // when the next character arrives
        const char* unkeyed;
    };
    // During the blind-dial wait nothing is keyed yet; later the rest is not keyed.
    const std::vector<row> rows = {{1 * s, "1234"}, {2200 * ms, "34"}};
    for (const row& r : rows) {
        fixture f;
        f.type("ATDT1234;\r");
        f.drain();
        f.now += r.after_cr - char_time;
        EXPECT_EQ(f.type("a"), "\r\nNO CARRIER\r\n");
        EXPECT_FALSE(f.modem.off_hook());
        EXPECT_EQ(f.line.events.back().substr(f.line.events.back().find(' ')), " on");
        EXPECT_EQ(f.line.events[f.line.events.size() - 2].substr(
                      f.line.events[f.line.events.size() - 2].find(' ')),
                  std::string(" aborted ") + r.unkeyed);
        // The character that aborted is gone: the next command line starts clean.
        EXPECT_EQ(f.type("t\r"), "t\r");
        EXPECT_EQ(f.type("AT\r"), "AT\r\r\nOK\r\n");
    }
}

TEST(HayesModem, DialWithoutSemicolonWaitsS7ForCarrier) {
    fixture f;
    f.type("ATS7=3DT1\r");
    EXPECT_EQ(f.type("", 2 * s + 190 * ms + 3 * s - ms), "");
    EXPECT_EQ(f.type("", ms), "\r\nNO CARRIER\r\n");
    EXPECT_FALSE(f.modem.off_hook());
}

TEST(HayesModem, PinsAndFaults) {
    struct row {
        const char* name;
        modem_settings settings;
        bool pins;
        std::string answer;
    };
    modem_settings off;
    off.powered = false;
    modem_settings dead;
    dead.dead_after_commands = 0;
    modem_settings error;
    error.answers_error = true;
    const std::vector<row> rows = {
        {"working", {}, true, "ATH1\r\r\nOK\r\n"},
        {"powered off", off, false, ""},
        {"dead", dead, true, ""},
        {"answers error", error, true, "\r\nERROR\r\n"},
    };
    for (const row& r : rows) {
        fixture f(r.settings);
        EXPECT_EQ(f.modem.cts(), r.pins) << r.name;
        EXPECT_EQ(f.modem.dsr(), r.pins) << r.name;
        EXPECT_FALSE(f.modem.cd()) << r.name;
        EXPECT_EQ(f.type("ATH1\r"), r.answer) << r.name;
        EXPECT_EQ(f.modem.off_hook(), r.answer == "ATH1\r\r\nOK\r\n") << r.name;
    }
}

TEST(HayesModem, StopsAnsweringAfterNCommands) {
    modem_settings settings;
    settings.dead_after_commands = 2;
    fixture f(settings);
    EXPECT_EQ(f.type("AT\r"), "AT\r\r\nOK\r\n");
    EXPECT_EQ(f.type("AT\r"), "AT\r\r\nOK\r\n");
    EXPECT_EQ(f.type("AT\r"), "");
}

TEST(HayesModem, RtsHoldsOutputUnderK3Only) {
    for (const char* profile : {"AT\r", "AT&K0\r"}) {
        fixture f;
        f.type(profile);
        f.modem.set_rts(false, f.now);
        const std::string out = f.type("AT\r");
        const bool k0 = std::string(profile) == "AT&K0\r";
        EXPECT_EQ(out, k0 ? "AT\r\r\nOK\r\n" : "") << profile;
        f.modem.set_rts(true, f.now);
        EXPECT_EQ(f.drain(), k0 ? "" : "AT\r\r\nOK\r\n") << profile;
    }
}

TEST(HayesModem, DtrDropHangsUpOnlyUnderD2) {
    struct row {
        const char* setup;
        bool hangs_up;
    };
    for (const row& r :
         std::vector<row>{{"ATH1\r", false}, {"AT&D1H1\r", false}, {"AT&D2H1\r", true}}) {
        fixture f;
        f.type(r.setup);
        f.modem.set_dtr(false, f.now);
        EXPECT_EQ(f.modem.off_hook(), !r.hangs_up) << r.setup;
    }
    // A dial in progress is aborted by the DTR drop.
    modem_settings settings;
    settings.dtr_mode = 2;
    fixture f(settings);
    f.type("ATDT12;\r", 2100 * ms);
    f.modem.set_dtr(false, f.now);
    EXPECT_EQ(f.drain(), "\r\nNO CARRIER\r\n");
    EXPECT_EQ(f.line.events[f.line.events.size() - 2].substr(
                  f.line.events[f.line.events.size() - 2].find(' ')),
              " aborted 2");
}

TEST(HayesModem, LineNoiseFlipsABitOfEveryNthCharacter) {
    modem_settings settings;
    settings.noise_every = 3;
    fixture f(settings);
    // The third character, '1', arrives as '5'.
    EXPECT_EQ(f.type("AT1\r"), "AT5\r\r\nERROR\r\n");
}

} // namespace

// A dial that the modem answers with ERROR never reaches the line; the phone line hears of it,
// so that the simulation can report the page as lost.
TEST(HayesModem, RefusedDialsAreToldToThePhoneLine) {
    struct row {
        modem_settings settings;
        std::string input;
        std::string refused; // "" when no dial was refused
    };
    modem_settings answers_error;
    answers_error.answers_error = true;
    modem_settings short_lines;
    short_lines.command_limit = 8;
    const std::vector<row> rows = {
        {answers_error, "ATDT123;\r", "T123"},
        {answers_error, "ATZ\r", ""},
        {short_lines, "ATDT1234567890;\r", "T123456"}, // as much as the modem kept
        {{}, "ATX DT55;\r", "T55"},   // a bad command before the dial: nothing of it runs
        {{}, "AT&D2X\r", ""},         // &D is not a dial
        {{}, "ATDT12W3;\r", "T12W3"}, // the dial string itself is malformed
    };
    for (const row& r : rows) {
        fixture f(r.settings);
        f.type(r.input, 100 * ms);
        std::string refused;
        for (const std::string& e : f.line.events) {
            const std::size_t at = e.find(" refused ");
            if (at != std::string::npos) {
                refused = e.substr(at + 9);
            }
        }
        EXPECT_EQ(refused, r.refused) << r.input;
        EXPECT_TRUE(f.line.calls().empty()) << r.input;
    }
}

TEST(HayesModem, LineNoiseIsToldToThePhoneLine) {
    modem_settings noisy;
    noisy.noise_every = 3;
    fixture f(noisy);
    f.type("ATZ\r");
    ASSERT_EQ(f.line.events.size(), 1U);
    EXPECT_EQ(f.line.events[0].substr(f.line.events[0].find(' ')), " noise Z>^");
}
