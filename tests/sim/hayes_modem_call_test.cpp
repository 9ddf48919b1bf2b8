// The simulated Hayes modem on a line that sets up calls itself (a SIP line): the number
// handed over whole, the result taken from the call's progress (OK, BUSY, NO CARRIER, NO
// ANSWER after S7), a call lost once up, digits keyed off hook, and the dials it refuses.
#include "sim/hayes_modem.h"
#include "sim/modem_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr line_time_ns ms = 1'000'000;
constexpr line_time_ns s = 1000 * ms;
constexpr line_time_ns never = ~line_time_ns{0};

// A line whose call turns into `outcome` at `outcome_at`, and is lost at `lost_at` once up.
struct calling_line : phone_line {
    std::vector<std::string> events;
    call_progress outcome = call_progress::answered;
    line_time_ns outcome_at = 2 * s;
    line_time_ns lost_at = never;
    call_progress state = call_progress::none;
    line_time_ns placed_at = 0;

    void off_hook(line_time_ns) override { events.emplace_back("off"); }
    void on_hook(line_time_ns) override {
        events.emplace_back("on");
        state = call_progress::none;
    }
    void digit(char d, dial_method m, line_time_ns, line_time_ns duration) override {
        events.push_back(std::string(m == dial_method::tone ? "T" : "P") + d + "/" +
                         std::to_string(duration / ms));
    }
    void dial_string_done(line_time_ns) override { events.emplace_back("done"); }
    void dial_aborted(line_time_ns, const char*) override { events.emplace_back("aborted"); }
    void dial_refused(line_time_ns, const char* dial_string) override {
        events.push_back(std::string("refused ") + dial_string);
    }
    bool places_calls() const override { return true; }
    void place_call(line_time_ns t, const char* number) override {
        events.push_back(std::string("call ") + number);
        state = call_progress::calling;
        placed_at = t;
    }
    call_progress progress(line_time_ns t) override {
        if (state == call_progress::calling && t >= placed_at + outcome_at) {
            state = outcome;
        }
        if (state == call_progress::answered && t >= lost_at) {
            state = call_progress::no_carrier;
        }
        return state;
    }
};

using call_fixture = modem_fixture<calling_line>;

using strings = std::vector<std::string>;

struct outcome_case {
    const char* name;
    call_progress outcome;
    const char* verbose;
    const char* numeric;
    bool stays_off_hook;
};

class CallOutcome : public testing::TestWithParam<outcome_case> {};

// The dial waits for the call: no blind wait and no digits keyed for the number, the result
// when the far end has decided, and the line given back unless the call was taken.
TEST_P(CallOutcome, ResultOfTheCall) {
    const outcome_case& c = GetParam();
    for (const bool verbose : {true, false}) {
        call_fixture f;
        f.line.outcome = c.outcome;
        if (!verbose) {
            EXPECT_EQ(f.type("ATE0V0\r"), "ATE0V0\r0\r");
        }
        const std::string dial = "ATDT0312345678;\r";
        const std::string echo = verbose ? dial : "";
        EXPECT_EQ(f.type(dial, 1900 * ms), echo) << "nothing before the far end answers";
        const std::string result =
            verbose ? std::string("\r\n") + c.verbose + "\r\n" : std::string(c.numeric) + "\r";
        EXPECT_EQ(f.wait(200 * ms), result);
        strings expected = {"off", "call 0312345678"};
        if (!c.stays_off_hook) {
            expected.emplace_back("on");
        }
        EXPECT_EQ(f.line.events, expected);
        EXPECT_EQ(f.modem.off_hook(), c.stays_off_hook);
    }
}

INSTANTIATE_TEST_SUITE_P(
    HayesModemCalls, CallOutcome,
    testing::Values(outcome_case{"answered", call_progress::answered, "OK", "0", true},
                    outcome_case{"busy", call_progress::busy, "BUSY", "7", false},
                    outcome_case{"failed", call_progress::no_carrier, "NO CARRIER", "3", false}),
    [](const testing::TestParamInfo<outcome_case>& info) { return info.param.name; });

TEST(HayesModemCalls, NoAnswerWithinS7HangsUpWithNoAnswer) {
    call_fixture f;
    f.line.outcome_at = 1000 * s;
    f.type("ATS7=5\r");
    f.line.events.clear();
    EXPECT_EQ(f.type("ATD0312345678;\r", 4900 * ms), "ATD0312345678;\r");
    EXPECT_TRUE(f.modem.off_hook());
    EXPECT_EQ(f.wait(200 * ms), "\r\nNO ANSWER\r\n");
    EXPECT_EQ(f.line.events, (strings{"off", "call 0312345678", "on"}));
    f.type("ATV0\r");
    f.type("ATD0312345678;\r", 6 * s);
    EXPECT_FALSE(f.modem.off_hook());
}

TEST(HayesModemCalls, CharacterWhileRingingHangsUpWithNoCarrier) {
    call_fixture f;
    f.line.outcome_at = 30 * s;
    f.type("ATD0312345678;\r", 3 * s);
    EXPECT_EQ(f.type("A"), "\r\nNO CARRIER\r\n") << "the aborting character is not echoed";
    EXPECT_EQ(f.line.events, (strings{"off", "call 0312345678", "on"}));
}

// Once the call is up the digits of a dial go out as tones at the S11 pace, "*" and "#"
// included; ATH0 hangs up.
TEST(HayesModemCalls, DigitsKeyedOnTheCallThenHangUp) {
    call_fixture f;
    f.type("ATDT0312345678;\r", 3 * s);
    f.line.events.clear();
    EXPECT_EQ(f.type("ATDT*2#;\r", 1 * s), "ATDT*2#;\r\r\nOK\r\n");
    EXPECT_EQ(f.line.events, (strings{"T*/95", "T2/95", "T#/95", "done"}));
    f.line.events.clear();
    EXPECT_EQ(f.type("ATH0\r"), "ATH0\r\r\nOK\r\n");
    EXPECT_EQ(f.line.events, (strings{"on"}));
}

// A far end that goes away ends the call as a lost carrier does: NO CARRIER unasked, on hook,
// and the next dial of message digits is refused instead of placed.
TEST(HayesModemCalls, CallLostOnceUpReportsNoCarrier) {
    call_fixture f;
    f.line.lost_at = 10 * s;
    f.type("ATD0312345678;\r", 3 * s);
    EXPECT_EQ(f.wait(6 * s), "");
    EXPECT_EQ(f.wait(2 * s), "\r\nNO CARRIER\r\n");
    EXPECT_FALSE(f.modem.off_hook());
    f.line.events.clear();
    EXPECT_EQ(f.type("ATDT*2*2##;\r"), "ATDT*2*2##;\r\r\nERROR\r\n");
    EXPECT_EQ(f.line.events, (strings{"refused T*2*2##"}));
}

struct refused_case {
    const char* name;
    const char* command;
    const char* refused;
};

class RefusedDial : public testing::TestWithParam<refused_case> {};

// Only plain numbers are called; pulse dialling is refused on hook and off.
TEST_P(RefusedDial, AnswersErrorAndPlacesNoCall) {
    const refused_case& c = GetParam();
    call_fixture f;
    EXPECT_EQ(f.type(c.command, 5 * s), std::string(c.command) + "\r\nERROR\r\n");
    EXPECT_EQ(f.line.events, (strings{std::string("refused ") + c.refused}));
    EXPECT_FALSE(f.modem.off_hook());
}

INSTANTIATE_TEST_SUITE_P(HayesModemCalls, RefusedDial,
                         testing::Values(refused_case{"message_digits", "ATDT*2*2##;\r", "T*2*2##"},
                                         refused_case{"hash", "ATD0312#;\r", "0312#"},
                                         refused_case{"pulse", "ATDP0312345678;\r", "P0312345678"},
                                         refused_case{"comma", "ATD0,312;\r", "0,312"},
                                         refused_case{"plus_inside", "ATD03+12;\r", "03+12"},
                                         refused_case{"empty", "ATD;\r", ""}),
                         [](const testing::TestParamInfo<refused_case>& info) {
                             return info.param.name;
                         });

TEST(HayesModemCalls, PulseRefusedOnTheCall) {
    call_fixture f;
    f.type("ATD0312345678;\r", 3 * s);
    f.line.events.clear();
    EXPECT_EQ(f.type("ATDP12;\r"), "ATDP12;\r\r\nERROR\r\n");
    EXPECT_EQ(f.line.events, (strings{"refused P12"}));
    EXPECT_TRUE(f.modem.off_hook());
}

TEST(HayesModemCalls, PlusAndFillersOfAPlainNumber) {
    call_fixture f;
    f.type("ATDT+81 (3) 1234-5678;\r", 3 * s);
    EXPECT_EQ(f.line.events, (strings{"off", "call +81312345678"}));
}

} // namespace
