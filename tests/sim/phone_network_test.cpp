// The phone network and paging centre: when the centre takes digits, which tones it hears,
// numbers that are busy, unanswered or unknown, dials cut short, and the report's lines.
#include "report/report_stream.h"
#include "sim/phone_network.h"

#include "sim/network_caller.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using net_test::caller;
using net_test::default_ready;
using net_test::s11;
using lines = std::vector<std::string>;

// Ten digits, so dial() takes 10 * (95 + 95) ms = 1.9 s to key it. The waits for readiness in
// these tests count from the end of that, after the last gap.
constexpr const char* number = "0312345678";

TEST(PhoneNetwork, WholePageIsReceived) {
    caller line;
    line.dial(number);
    line.wait(default_ready);
    // After the header "*2*2" the digits pair into codes: 11 is the cell B1 and 12 is B2. The
    // closing "##" ends the message and is left out of the received text.
    line.key("*2*21112##");
    line.wait(5 * sim_s);
    line.hang_up();
    EXPECT_EQ(line.lines(), (lines{"kvdsim: 0312345678 shows \"\xB1\xB2\" received \"*2*21112\""}));
}

TEST(PhoneNetwork, DigitsKeyedBeforeTheCentreIsReadyAreLost) {
    // The centre answers 4 s after dialling and takes digits 2 s later: a message started
    // 0.76 s earlier loses its first four digits, so the page arrives numeric. One second
    // more of the program's wait (0.9666 s) gets them through.
    caller line;
    line.dial(number);
    // Four digits of 190 ms start 760, 570, 380 and 190 ms before readiness, so the fifth starts
    // exactly on it and is taken. The four lost are the header itself, which is why 1112 is then
    // shown as plain digits.
    line.wait(default_ready - 4 * 2 * s11);
    line.key("*2*21112##");
    line.hang_up();
    EXPECT_EQ(line.lines(), (lines{"kvdsim: 0312345678 shows \"1112\" received \"1112\"",
                                   "kvdsim: 0312345678 lost \"*2*2\": keyed before the centre "
                                   "was ready (1 s too early)"}));
}

TEST(PhoneNetwork, EveryDigitBeforeReadinessLosesThePage) {
    caller line;
    line.dial(number);
    line.wait(sim_s);
    // The ten digits start 5 s before readiness and take 1.9 s, so the last one ends 3.1 s too
    // soon. In waits of 0.9666 s, 5 s is 5.17, which rounds up to the 6 of the hint.
    line.key("*2*21112##");
    // Keeps the line up until 8.9 s after dialling, past readiness at 6 s. Hanging up sooner would
    // give the reason "hung up before the centre was ready" instead.
    line.wait(6 * sim_s);
    line.hang_up();
    EXPECT_EQ(line.lines(),
              (lines{"kvdsim: 0312345678 lost \"*2*21112##\": keyed before the centre was ready "
                     "(6 s too early)",
                     "kvdsim: 0312345678 not paged: no digit of a message reached the centre"}));
}

TEST(PhoneNetwork, ReadinessFollowsTheSettings) {
    network_settings slow;
    slow.defaults.ring = 10 * sim_s;
    // Only the announcement is overridden for this number; the ring time still comes from the
    // defaults. It is ready after 10 + 5 = 15 s, while other numbers are ready after 10 + 2 = 12
    // s.
    slow.numbers["0312345678"].announcement = 5 * sim_s;
    caller line(slow);
    line.dial(number);
    line.wait(14 * sim_s);
    line.key("12##");
    // Keying ends 14.76 s after the number, so this wait carries the call past readiness at 15 s
    // and the report says that no digit came, not that the caller hung up early.
    line.wait(sim_s);
    line.hang_up();
    line.dial("0399999999");
    // Exactly the 12 s of a number without settings of its own, so the first digit starts at the
    // moment of readiness and is taken.
    line.wait(12 * sim_s);
    line.key("34##");
    line.hang_up();
    // 1 s too early, but the tone still sounds 95 ms: one of the program's seconds (0.9666 s)
    // later, 50 ms of it are heard once the centre is ready.
    EXPECT_EQ(line.lines(), (lines{"kvdsim: 0312345678 lost \"12##\": keyed before the centre was "
                                   "ready (1 s too early)",
                                   "kvdsim: 0312345678 not paged: no digit of a message reached "
                                   "the centre",
                                   "kvdsim: 0399999999 shows \"34\" received \"34\""}));
}

// The hints count in the program's seconds, 1000 steps of floor(R / 100) lines: 0.9666 s
// at 24.83 kHz, 1 s at 50 kHz, 0.9524 s at 15.75 kHz; whole ones, rounded up.
TEST(PhoneNetwork, HintsCountInTheSecondsOfTheProgramsWaits) {
    struct row {
        // In tens of hertz: 2483 stands for 24.83 kHz. The wait is then 1000 * 24 lines / 24830 Hz
        // = 0.966572694 s.
        std::uint32_t rate;
        line_time_ns early;
        const char* hint;
    };
    // Each rate has a pair of rows: a lead of a whole number of waits, and one a nanosecond longer
    // that needs one wait more.
    const row rows[] = {
        {2483, 966'572'694, "(1 s too early)"}, {2483, 966'572'695, "(2 s too early)"},
        {5000, 2 * sim_s, "(2 s too early)"},   {5000, 2 * sim_s + 1, "(3 s too early)"},
        {1575, 952'380'952, "(1 s too early)"}, {1575, 952'380'953, "(2 s too early)"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.rate);
        network_settings settings;
        settings.wait_second = wait_second_at(r.rate);
        caller line(settings);
        line.dial(number);
        line.wait(default_ready - r.early);
        line.key("12##");
        line.hang_up();
        ASSERT_FALSE(line.lines().empty());
        // Only the first line, the one about the lost digits, carries the hint. The four digits
        // take 0.76 s and the shortest lead is 0.95 s, so the caller also hangs up before
        // readiness and a line about the call itself can follow.
        EXPECT_TRUE(line.lines().front().ends_with(r.hint)) << line.lines().front();
    }
}

// Tone and gap apply to the message alone; the accepted text and the losses are what the report
// must then hold, in order.
struct tone_case {
    const char* name;
    line_time_ns tone;
    line_time_ns gap;
    std::string accepted;
    std::vector<page_loss> losses;
};

class CentreHears : public ::testing::TestWithParam<tone_case> {};

TEST_P(CentreHears, TonesAndGaps) {
    const tone_case& c = GetParam();
    caller line;
    line.dial(number);
    line.wait(default_ready);
    // The number was keyed by dial() with the default 95 ms, so it connects whatever the case asks
    // for. Only the message runs at the lengths under test.
    line.key("1234##", c.tone, c.gap);
    line.hang_up();
    ASSERT_EQ(line.calls().size(), 1u);
    const call_report& call = line.calls().front();
    EXPECT_EQ(call.accepted, c.accepted);
    // Must stop the test on a mismatch, since the loop below indexes both lists by the expected
    // size.
    ASSERT_EQ(call.losses.size(), c.losses.size());
    for (std::size_t i = 0; i < c.losses.size(); ++i) {
        EXPECT_EQ(call.losses[i].reason, c.losses[i].reason) << i;
        EXPECT_EQ(call.losses[i].what, c.losses[i].what) << i;
    }
}

// The limits are a tone of 50 ms and a silence of 30 ms before it, both inclusive. A heard "##"
// closes the message and appears in neither list, but an unheard one is listed as lost with the
// digits before it, as in "1234##".
INSTANTIATE_TEST_SUITE_P(
    Cases, CentreHears,
    ::testing::Values(tone_case{"modem_default", s11, s11, "1234", {}},
                      tone_case{"shortest_heard", 50 * sim_ms, 30 * sim_ms, "1234", {}},
                      // Every tone too short: nothing heard, not even the closing "##".
                      tone_case{"tones_of_49_ms",
                                49 * sim_ms,
                                95 * sim_ms,
                                "",
                                {{loss_reason::tone_too_short, "1234##"}}},
                      // Only the first tone follows silence long enough.
                      tone_case{
                          "gaps_of_29_ms",
                          95 * sim_ms,
                          29 * sim_ms,
                          "1",
                          {{loss_reason::gap_too_short, "234##"}},
                      },
                      tone_case{"modem_at_s11_40",
                                40 * sim_ms,
                                40 * sim_ms,
                                "",
                                {{loss_reason::tone_too_short, "1234##"}}}),
    [](const ::testing::TestParamInfo<tone_case>& info) { return info.param.name; });

TEST(PhoneNetwork, ToneStartedJustBeforeReadinessIsHeardWhenEnoughOfItFollows) {
    caller line;
    line.dial(number);
    // 40 ms before readiness: 55 ms of the first tone fall after it; 50 ms before: 45 ms.
    line.wait(default_ready - 40 * sim_ms);
    // No "##" follows: a message left open is still delivered at the hang-up, so a single heard
    // digit makes the call a received page.
    line.key("1");
    line.hang_up();
    line.dial(number);
    line.wait(default_ready - 50 * sim_ms);
    line.key("1");
    line.hang_up();
    ASSERT_EQ(line.calls().size(), 2u);
    EXPECT_EQ(line.calls()[0].accepted, "1");
    // The 45 ms left after readiness fall short of the 50 ms limit, and with its only digit
    // unheard the call delivers no page.
    EXPECT_FALSE(line.calls()[1].received);
}

// The last field is the whole report line expected for the refused call.
struct refusal_case {
    const char* name;
    subscriber_kind kind;
    const char* line;
};

class NumberThatRefuses : public ::testing::TestWithParam<refusal_case> {};

TEST_P(NumberThatRefuses, PageIsNotDeliveredAndTheReportSaysWhy) {
    const refusal_case& c = GetParam();
    network_settings settings;
    settings.numbers["0399999999"].kind = c.kind;
    caller line(settings);
    line.dial("0399999999");
    line.wait(default_ready);
    // The message is keyed all the same, to show that a refused call yields its one "not paged"
    // line and no further line for these digits.
    line.key("*2*21112##");
    line.wait(5 * sim_s);
    line.hang_up();
    // Other numbers keep the default: a pager.
    line.page(number, "12##");
    EXPECT_EQ(line.lines(), (lines{c.line, "kvdsim: 0312345678 shows \"12\" received \"12\""}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NumberThatRefuses,
    ::testing::Values(refusal_case{"busy", subscriber_kind::busy,
                                   "kvdsim: 0399999999 not paged: busy"},
                      refusal_case{"no_answer", subscriber_kind::no_answer,
                                   "kvdsim: 0399999999 not paged: no answer"},
                      refusal_case{"unknown", subscriber_kind::unknown,
                                   "kvdsim: 0399999999 not paged: no subscriber at this number"}),
    [](const ::testing::TestParamInfo<refusal_case>& info) { return info.param.name; });

TEST(PhoneNetwork, EveryNumberIsBusyWhenTheDefaultSaysSo) {
    network_settings settings;
    settings.defaults.kind = subscriber_kind::busy;
    // An entry for a number wins over the defaults, so this one stays a pager while every number
    // without an entry is busy.
    settings.numbers[number].kind = subscriber_kind::pager;
    caller line(settings);
    line.page("0399999999", "12##");
    line.page(number, "12##");
    EXPECT_EQ(line.lines(), (lines{"kvdsim: 0399999999 not paged: busy",
                                   "kvdsim: 0312345678 shows \"12\" received \"12\""}));
}

TEST(PhoneNetwork, DialAbortedByTheNextCommandNamesTheWholeNumber) {
    caller line;
    // The network is driven directly because dial() would finish the dial string, and here the
    // number itself has to be cut short.
    line.network().off_hook(line.now());
    // The report joins the keyed 0312 with the unkeyed 345678 to name the number, and drops the
    // semicolon, which is no digit.
    line.key_aborted("0312", "345678;");
    line.wait(sim_s);
    // Digits after the aborted number have no centre to go to. They add no line to the report and
    // are not taken for a new number.
    line.key("1122##");
    line.hang_up();
    EXPECT_EQ(line.lines(),
              (lines{"kvdsim: 0312345678 not paged: dial aborted by the next command"}));
}

TEST(PhoneNetwork, NumberWithAToneTooShortIsNotHeard) {
    caller line;
    line.network().off_hook(line.now());
    // Tones of 40 ms are under the 50 ms limit. The report still names the number as it was keyed,
    // although the network did not hear it.
    line.key(number, 40 * sim_ms, 40 * sim_ms);
    line.wait(default_ready);
    line.key("12##");
    line.hang_up();
    EXPECT_EQ(line.lines(), (lines{"kvdsim: 0312345678 not paged: number not heard whole (tones "
                                   "too short or too close)"}));
}

TEST(PhoneNetwork, NumberDialledByPulsesConnects) {
    caller line;
    line.dial(number, dial_method::pulse);
    line.wait(default_ready);
    line.key("12##");
    // These digits are both pulses and late. The closed message takes precedence as the reason;
    // pulse digits sent while the message is open get a reason of their own, as the next test
    // shows.
    line.key("34", s11, s11, dial_method::pulse);
    line.hang_up();
    EXPECT_EQ(line.lines(), (lines{"kvdsim: 0312345678 shows \"12\" received \"12\"",
                                   "kvdsim: 0312345678 lost \"34\": keyed after the message was "
                                   "closed"}));
}

TEST(PhoneNetwork, PulseDigitsAreNotHeardByTheCentre) {
    caller line;
    line.dial(number);
    line.wait(default_ready);
    // Pulses serve to dial the number but not to send a message. The tones that follow are still
    // taken, so losing the first digits does not spoil the page.
    line.key("12", s11, s11, dial_method::pulse);
    line.key("34##");
    line.hang_up();
    EXPECT_EQ(line.lines(), (lines{"kvdsim: 0312345678 shows \"34\" received \"34\"",
                                   "kvdsim: 0312345678 lost \"12\": pulse digits are not heard by "
                                   "the centre"}));
}

TEST(PhoneNetwork, MessageCutByTheHangUpIsDeliveredAsFarAsItCame) {
    caller line;
    line.dial(number);
    line.wait(default_ready);
    // Six digits are keyed, the header and the code 11, and these are delivered. The four digits
    // left would take 4 * 190 ms = 0.76 s, in line with the 1 s that the report asks for; the
    // semicolon is not counted as lost.
    line.key_aborted("*2*211", "12##;");
    line.hang_up();
    EXPECT_EQ(line.lines(),
              (lines{"kvdsim: 0312345678 shows \"\xB1\" received \"*2*211\"",
                     "kvdsim: 0312345678 lost \"12##\": message cut by the hang-up (1 s more "
                     "needed)"}));
}

TEST(PhoneNetwork, ToneCutByTheAbortCountsOnlyWhenLongEnough) {
    // The abort stops the tone under way: 30 ms of it are not heard, 60 ms are.
    for (const line_time_ns sounded : {30 * sim_ms, 60 * sim_ms}) {
        caller line;
        line.dial(number);
        line.wait(default_ready);
        line.press("*2*211");
        // Sent straight to the network because press() would move the time past the whole tone and
        // its gap, and the abort has to fall inside the 95 ms of this tone.
        line.network().digit('1', dial_method::tone, line.now(), s11);
        line.wait(sounded);
        line.network().dial_aborted(line.now(), "2##");
        line.hang_up();
        ASSERT_EQ(line.calls().size(), 1u);
        const call_report& call = line.calls().front();
        const bool heard = sounded >= shortest_heard_tone;
        // At 60 ms the digit counts as taken and completes the code 11. At 30 ms it is missing
        // from the accepted text and has to turn up in the loss instead.
        EXPECT_EQ(call.accepted, heard ? "*2*2111" : "*2*211");
        ASSERT_EQ(call.losses.size(), 1u);
        EXPECT_EQ(call.losses[0].reason, loss_reason::cut_by_hang_up);
        // The unheard digit is put in front of the unkeyed "2##", so the half-sounded tone is
        // accounted for once in either case.
        EXPECT_EQ(call.losses[0].what, heard ? "2##" : "12##");
    }
}

TEST(PhoneNetwork, HangUpWhileKeyingWithoutAnAbortStillShowsTheCut) {
    caller line;
    line.dial(number);
    line.wait(default_ready);
    line.press("1");
    line.wait(sim_s);
    // The dial string was neither finished nor aborted, so the network knows that the message was
    // cut but not which digits were still to come. The loss line therefore names none.
    line.hang_up();
    EXPECT_EQ(line.lines(), (lines{"kvdsim: 0312345678 shows \"1\" received \"1\"",
                                   "kvdsim: 0312345678 lost: message cut by the hang-up"}));
}

TEST(PhoneNetwork, DisplayCutIsReported) {
    network_settings settings;
    settings.numbers[number].display_length = 3;
    caller line(settings);
    // Four codes follow the header, 11 to 14, and the display has three cells. The received text
    // keeps all the digits; only the cell of the fourth code, B4, is reported as cut.
    line.page(number, "*2*211121314##");
    EXPECT_EQ(line.lines(), (lines{"kvdsim: 0312345678 shows \"\xB1\xB2\xB3\" received "
                                   "\"*2*211121314\"",
                                   "kvdsim: 0312345678 lost \"\xB4\": cut on the display"}));
}

TEST(PhoneNetwork, CallsThatNeverReachTheCentre) {
    caller line;
    // Off hook and on hook with nothing dialled is no call at all.
    line.network().off_hook(line.now());
    // Leaves no report at all, so the three calls of this test give only two entries.
    line.hang_up();
    // Hung up during the number.
    line.network().off_hook(line.now());
    // press() does not finish the dial string, so the number is still incomplete at the hang-up
    // and the report names just the digit keyed so far.
    line.press("0");
    line.hang_up();
    // Hung up while the centre still rings.
    line.dial(number);
    // One second of the six until readiness: the number is complete here, which is what sets this
    // reason apart from the one of the call before.
    line.wait(sim_s);
    line.hang_up();
    EXPECT_EQ(line.lines(), (lines{"kvdsim: 0 not paged: hung up while dialling",
                                   "kvdsim: 0312345678 not paged: hung up before the centre was "
                                   "ready"}));
}

TEST(PhoneNetwork, EmptyDialStringIsNotTheNumber) {
    caller line;
    line.network().off_hook(line.now());
    // Ends a dial string without a digit in it. The network must go on waiting for the number, or
    // the real number keyed next would be taken for a message.
    line.key("");
    line.key(number);
    line.wait(default_ready);
    line.key("5##");
    line.hang_up();
    EXPECT_EQ(line.lines(), (lines{"kvdsim: 0312345678 shows \"5\" received \"5\""}));
}

TEST(PhoneNetwork, CallStillUpWhenTheNetworkEndsIsReported) {
    // Declared outside the block because the network reports the open call when it is destroyed,
    // and the callback still writes here then.
    std::vector<call_report> calls;
    {
        phone_network net({}, [&](const call_report& c) { calls.push_back(c); });
        // There is no on_hook() for this call. It ends with the network right after the number,
        // hence the reason of a hang-up before readiness.
        net.off_hook(0);
        net.digit('1', dial_method::tone, 0, s11);
        net.dial_string_done(2 * s11);
    }
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].not_paged, loss_reason::hung_up_before_ready);
}

TEST(PhoneNetwork, CallLeftUpByASilentModemEndsWithTheRun) {
    // The modem fell silent after the message: the line stays up until the run lets go of it,
    // and a message keyed whole but never closed still reaches the pager then.
    caller line;
    line.dial(number);
    line.wait(default_ready);
    line.press("*2*211");
    line.network().run_ended(line.now() + 30 * sim_s);
    // A second end of the run finds no call up and must not report the first one again.
    line.network().run_ended(line.now() + 40 * sim_s);
    // A silent modem after the number only: the centre was ready and got nothing.
    line.dial("0399999999");
    // Thirty seconds go well beyond readiness at 6 s, so the reason is the missing message and not
    // an early hang-up.
    line.network().run_ended(line.now() + 30 * sim_s);
    EXPECT_EQ(line.lines(), (lines{"kvdsim: 0312345678 shows \"\xB1\" received \"*2*211\"",
                                   "kvdsim: 0312345678 lost: message cut by the hang-up",
                                   "kvdsim: 0399999999 not paged: no digit of a message reached "
                                   "the centre"}));
}

TEST(PhoneNetwork, DialsTheModemRefusedAreReported) {
    // The refused text comes as the dial command had it. The report strips the tone letter and the
    // hyphen, so T0312-345678 is named as 0312345678.
    caller line;
    // Refused on hook: no call, but the number is named.
    line.network().dial_refused(line.now(), "T0312-345678");
    // Refused after the number: the message never reaches the centre.
    line.dial("0399999999");
    line.wait(default_ready);
    // Here a call is up, so the refused text counts as a lost message, again without its tone
    // letter. The call goes on until the hang-up, which adds the line saying that nothing reached
    // the centre.
    line.network().dial_refused(line.now(), "t*2*21112##");
    line.hang_up();
    EXPECT_EQ(line.lines(),
              (lines{"kvdsim: 0312345678 not paged: the modem refused the dial command",
                     "kvdsim: 0399999999 lost \"*2*21112##\": the modem refused the dial command",
                     "kvdsim: 0399999999 not paged: no digit of a message reached the centre"}));
}

TEST(PhoneNetwork, LineNoiseIsReportedWithTheNextReportOrAtTheEnd) {
    caller line;
    // Changes are gathered until a call is reported. The two made before the page come out as one
    // line with their count, and only the first pair of characters is shown.
    line.network().line_noise(line.now(), 't', 'p');
    line.network().line_noise(line.now(), '1', '5');
    line.page(number, "12##");
    line.network().line_noise(line.now(), '\r', '\t');
    // No call follows the last change, so the end of the run reports it, without a number in the
    // line. Control characters are written as hexadecimal escapes to keep the line printable.
    line.network().run_ended(line.now());
    EXPECT_EQ(line.lines(),
              (lines{"kvdsim: 0312345678 shows \"12\" received \"12\"",
                     "kvdsim: 0312345678 line noise changed 2 characters from the program "
                     "(first \"t\" arrived as \"p\")",
                     "kvdsim: line noise changed 1 character from the program (first \"\\x0D\" "
                     "arrived as \"\\x09\")"}));
}

TEST(PhoneNetwork, CallTellsHowLongTheNumberTookAndTheDisplaySize) {
    // For a drawing of the call: the number's keying ends at "dialled", and the pager's size
    // is known also when nothing reached it.
    network_settings settings;
    settings.numbers["0398"].display_length = 8;
    caller line(settings);
    // Taken before dialling, as the expected time of the "dialled" event counts from here: four
    // digits of 95 + 95 ms make 8 * 95 = 760 ms.
    const line_time_ns off_hook = line.now();
    line.dial("0398");
    line.wait(sim_s);
    line.hang_up();
    ASSERT_EQ(line.calls().size(), 1u);
    const call_report& call = line.calls()[0];
    EXPECT_FALSE(call.received);
    EXPECT_EQ(call.page.cells, 8u);
    // Without this flag the test would pass if the event were missing, since the loop would then
    // check nothing.
    bool dialled = false;
    for (const call_event& e : call.events) {
        if (e.kind == call_event_kind::dialled) {
            dialled = true;
            EXPECT_EQ(e.at, off_hook + 8 * s11);
            EXPECT_EQ(e.length, 8 * s11);
        }
    }
    EXPECT_TRUE(dialled);
    caller plain;
    // A header without any code shows no characters, yet the size is 16: the field holds the
    // length of the display, not the amount of text on it.
    plain.page(number, "*2*2##");
    EXPECT_EQ(plain.calls().at(0).page.cells, 16u);
}

TEST(PageReport, LinesConvertToTheTerminalsCharacterSet) {
    // Report text is in the pager's single-byte set, where B1 and B2 are half-width kana and 5C is
    // the yen sign.
    const std::string line = "kvdsim: 1 shows \"\xB1\x5C\xB2\" received \"*2*2117622\"";
    // In UTF-8 the byte 5C has to become a real yen sign. In EUC-JP it stays 5C, and each kana
    // gets the prefix byte 8E.
    EXPECT_EQ(report_text_in(line, "UTF-8"), "kvdsim: 1 shows \"ｱ¥ｲ\" received \"*2*2117622\"");
    EXPECT_EQ(report_text_in(line, "EUC-JP"),
              "kvdsim: 1 shows \"\x8E\xB1\\\x8E\xB2\" received \"*2*2117622\"");
    // The report's bytes are already valid Shift_JIS, so they must come back unchanged under each
    // of these names. An unknown set also returns the line as it is.
    for (const char* sjis : {"SHIFT_JIS", "sjis", "CP932"}) {
        EXPECT_EQ(report_text_in(line, sjis), line) << sjis;
    }
    EXPECT_EQ(report_text_in(line, "NO-SUCH-SET"), line);
}

} // namespace

namespace {

// Random calls: every digit keyed to a paging centre is accounted for, as taken, as the closing
// "##", or as lost with a reason; every call that dialled a number is reported once, either
// as received or as not paged.
TEST(PhoneNetworkProperty, EveryDigitIsAccountedFor) {
    // A fixed seed repeats the same calls on every run with the same standard library, so the
    // round printed by a failure can be reproduced.
    std::mt19937 random(7);
    // Both bounds are included.
    const auto pick = [&](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    const std::string keypad = "0123456789*#";
    for (int round = 0; round < 2000; ++round) {
        std::vector<call_report> calls;
        phone_network net({}, [&](const call_report& c) { calls.push_back(c); });
        line_time_ns t = sim_s;
        // Keys at most stop_at digits. Tones of 20 to 120 ms and gaps of 10 to 120 ms fall on both
        // sides of the 50 ms and 30 ms limits, so some digits are lost on the way.
        const auto key = [&](const std::string& digits, std::size_t stop_at) {
            for (std::size_t i = 0; i < digits.size() && i < stop_at; ++i) {
                const line_time_ns tone = static_cast<line_time_ns>(pick(20, 120)) * sim_ms;
                net.digit(digits[i], dial_method::tone, t, tone);
                t += tone + static_cast<line_time_ns>(pick(10, 120)) * sim_ms;
            }
        };
        const auto random_digits = [&](int low, int high) {
            std::string d;
            for (int n = pick(low, high); n > 0; --n) {
                d.push_back(keypad[static_cast<std::size_t>(pick(0, 11))]);
            }
            return d;
        };

        net.off_hook(t);
        // At least one digit, because a call without any is not reported and the check for exactly
        // one report would fail.
        const std::string number = random_digits(1, 10);
        key(number, number.size());
        net.dial_string_done(t);
        std::size_t offered = 0; // digits keyed or left unkeyed by an abort
        for (int strings = pick(0, 3); strings > 0; --strings) {
            // Up to 10 s, so that messages start before readiness at 6 s as well as after it.
            t += static_cast<line_time_ns>(pick(0, 10'000)) * sim_ms;
            const std::string message = random_digits(0, 30);
            // Messages have at most 30 digits, so a larger value means keyed whole. With 12 digits
            // and a stop at 5, five are keyed, seven go to the abort, and all 12 count as offered.
            const std::size_t stop_at = static_cast<std::size_t>(pick(0, 40));
            key(message, stop_at);
            offered += message.size();
            if (stop_at < message.size()) {
                net.dial_aborted(t, message.substr(stop_at).c_str());
            } else {
                net.dial_string_done(t);
            }
        }
        t += static_cast<line_time_ns>(pick(0, 5'000)) * sim_ms;
        net.on_hook(t);

        ASSERT_EQ(calls.size(), 1u) << round;
        const call_report& call = calls[0];
        EXPECT_EQ(call.number, number) << round;
        // Exactly one of the two must hold: a received page has no refusal reason, and a call
        // without a page has one.
        EXPECT_NE(call.received, call.not_paged.has_value()) << round;
        // When the number was not heard there is no centre to account for the message digits, and
        // they are not listed as losses, so the sum below would not add up.
        if (call.not_paged == loss_reason::number_not_heard) {
            continue;
        }
        // For "*2*21112##" heard whole, 10 digits are offered and 8 accepted; the difference of 2
        // is the closing pair.
        std::size_t accounted = call.accepted.size();
        for (const page_loss& loss : call.losses) {
            // What is cut on the display is made of characters, not digits, and their digits are
            // already in the accepted text. Adding them would count them twice.
            if (loss.reason != loss_reason::cut_on_display) {
                accounted += loss.what.size();
            }
        }
        // What is left is the closing "##", when it was heard.
        EXPECT_TRUE(offered == accounted || offered == accounted + 2)
            << round << ": offered " << offered << ", accounted " << accounted;
    }
}

} // namespace
