// The pager call on the emulated machine with the simulated modem: the commands in order for
// each kind of call, the waits, the Escape breaks through the machine's key queue, and the
// failures with the hang-up after a failed check once the number was dialled.
#include "call/call_pager.h"
#include "call/modem.h"
#include "call_rig.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace call_test;

using strings = std::vector<std::string>;

TEST(CallPager, CommandsOfEachKindOfCall) {
    struct row {
        const char* name;
        std::function<void()> setup;
        strings commands;
        std::string keyed;
    };
    const std::vector<row> rows = {
        {"defaults", [] {}, {"atz", "atdt123;", "atdt1122##;", "ath0"}, "1122##"},
        // Pulse dialling takes 2.7 s for "123" after the blind-dial wait: a longer wait.
        {"pulse",
         [] {
             std::strcpy(rs.dial_type, "p");
             rs.wait_s = 6;
         },
         {"atz", "atdp123;", "atdt1122##;", "ath0"},
         "1122##"},
        {"empty translation",
         [] { rs.translated[0] = '\0'; },
         {"atz", "atdt123;", "atdt##;", "ath0"},
         "##"},
        {"header and footer",
         [] {
             std::strcpy(rs.header, "*2*2");
             std::strcpy(rs.footer, "#");
         },
         {"atz", "atdt123;", "atdt*2*21122#;", "ath0"},
         "*2*21122#"},
        {"own init",
         [] { std::strcpy(rs.init_cmd, "at&f e1 s11=70"); },
         {"at&f e1 s11=70", "atdt123;", "atdt1122##;", "ath0"},
         "1122##"},
    };
    for (const row& r : rows) {
        call_rig rig;
        r.setup();
        ASSERT_EQ(modem_line_open(), 0);
        con_capture_begin();
        EXPECT_EQ(call_pager(1), 0) << r.name;
        modem_line_close();
        EXPECT_EQ(con_capture_end(), "") << r.name;
        EXPECT_EQ(rig.commands(), r.commands) << r.name;
        ASSERT_EQ(rig.calls.calls().size(), 1u) << r.name;
        EXPECT_EQ(rig.calls.calls()[0].number, "123") << r.name;
        EXPECT_EQ(rig.calls.calls()[0].keyed, strings{r.keyed}) << r.name;
        EXPECT_FALSE(rig.calls.calls()[0].aborted) << r.name;
        EXPECT_FALSE(rig.modem.off_hook()) << r.name;
        EXPECT_EQ(rs.group_count, 2) << r.name;
    }
}

// From the dial command's last byte on the line to the message command's first.
machine_time_ns dial_to_message(const call_rig& rig) {
    const std::size_t dial_end = rig.tap.sent.find("atdt123;\r") + 8;
    return rig.tap.times[dial_end + 1] - rig.tap.times[dial_end];
}

TEST(CallPager, WaitAfterDiallingInMillisecondSteps) {
    struct row {
        std::int16_t wait_s;
        machine_time_ns at_least;
        machine_time_ns at_most;
        bool aborted; // the message came while the modem still dialled
    };
    // One second of pause after the dial command (less the time its bytes took on the
    // line), then wait_s seconds in steps of one display-counted millisecond. The steps are
    // counted in 32 bits: 66 s is 66,000 steps, where 16 bits would leave 464.
    for (const row& r : std::vector<row>{{0, 900 * ms, 1000 * ms, true},
                                         {-3, 900 * ms, 1000 * ms, true},
                                         {40, 39'500 * ms, 42'000 * ms, false},
                                         {66, 64'000 * ms, 70'000 * ms, false}}) {
        call_rig rig;
        rs.wait_s = r.wait_s;
        ASSERT_EQ(modem_line_open(), 0);
        EXPECT_EQ(call_pager(1), 0);
        modem_line_close();
        const machine_time_ns gap = dial_to_message(rig);
        EXPECT_GE(gap, r.at_least) << r.wait_s;
        EXPECT_LE(gap, r.at_most) << r.wait_s;
        EXPECT_EQ(rig.commands().size(), 4u);
        ASSERT_EQ(rig.calls.calls().size(), 1u);
        EXPECT_EQ(rig.calls.calls()[0].aborted, r.aborted) << r.wait_s;
    }
}

TEST(CallPager, EscapeBreaksTheRunOffAtEachPoint) {
    struct row {
        const char* name;
        machine_time_ns when; // after the call begins; 0: typed before it
        std::uint8_t key;
        strings commands;
        strings keyed;
        const char* console;
        std::int16_t group_count;
    };
    // With wait 10 and delay 5: dialled by about 2 s, message at about 12 s, hang-up at 18 s.
    const std::vector<row> rows = {
        {"at step 2", 0, escape_key, {"atz"}, {}, "\nBell call break @ `taro'.\a\n", 0},
        {"waiting after dialling",
         6 * s,
         escape_key,
         {"atz", "atdt123;", "ath0;"},
         {},
         "\nBell call break @ `taro'.\a\n",
         0},
        {"waiting after the message",
         15 * s,
         escape_key,
         {"atz", "atdt123;", "atdt1122##;", "ath0"},
         {"1122##"},
         "\nBell call break @ `taro'.\a\n",
         0},
        {"another key at step 2",
         0,
         'x',
         {"atz", "atdt123;", "atdt1122##;", "ath0"},
         {"1122##"},
         "",
         2},
        {"another key while waiting",
         6 * s,
         'x',
         {"atz", "atdt123;", "atdt1122##;", "ath0"},
         {"1122##"},
         "",
         2},
    };
    for (const row& r : rows) {
        call_rig rig;
        rs.wait_s = 10;
        const interrupt_handler before = rig.computer.get_vector(builtin_vector);
        ASSERT_EQ(modem_line_open(), 0);
        if (r.when == 0) {
            rig.computer.push_key(r.key);
        } else {
            rig.key_at(r.when, r.key);
        }
        con_capture_begin();
        // The paging loop's rule: group_count is read again before every nickname.
        int tried = 0;
        for (int i = 1; i <= rs.group_count; ++i) {
            EXPECT_EQ(call_pager(i), 0) << r.name;
            ++tried;
        }
        modem_line_close();
        EXPECT_EQ(con_capture_end(), r.console) << r.name;
        EXPECT_EQ(rs.group_count, r.group_count) << r.name;
        // A break leaves the second nickname untried; a swallowed key pages it as usual.
        const bool broken = r.group_count == 0;
        EXPECT_EQ(tried, broken ? 1 : 2) << r.name;
        strings expected = r.commands;
        if (!broken) {
            expected.insert(expected.end(), {"atz", "atdt123;", "atdt1122##;", "ath0"});
        }
        EXPECT_EQ(rig.commands(), expected) << r.name;
        EXPECT_EQ(rig.computer.keys_queued(), 0u) << r.name; // the key was taken
        EXPECT_FALSE(rig.modem.off_hook()) << r.name;
        EXPECT_EQ(rig.computer.get_vector(builtin_vector), before) << r.name;
        if (r.commands.size() > 1) {
            ASSERT_EQ(rig.calls.calls().size(), broken ? 1u : 2u) << r.name;
            EXPECT_EQ(rig.calls.calls()[0].keyed, r.keyed) << r.name;
        } else {
            EXPECT_TRUE(rig.calls.calls().empty()) << r.name;
        }
    }
}

TEST(CallPager, FailedChecksAndTheHangUpAfterDialling) {
    struct row {
        const char* name;
        int answers; // command lines the modem answers before it falls silent
        strings commands;
        const char* console;
    };
    const std::vector<row> rows = {
        // Nothing dialled yet: no hang-up.
        {"dead modem", 0, {"atz"}, "MODEM command error.\a\n"},
        // Dialled: the line is hung up before the call gives up.
        {"silent after init",
         1,
         {"atz", "atdt123;", "ath0"},
         "MODEM command error.\a\nMODEM command error.\a\n"},
        {"silent after dialling",
         2,
         {"atz", "atdt123;", "atdt1122##;", "ath0"},
         "MODEM command error.\a\nMODEM command error.\a\n"},
        {"silent before hang-up",
         3,
         {"atz", "atdt123;", "atdt1122##;", "ath0"},
         "MODEM command error.\a\n"},
    };
    for (const row& r : rows) {
        modem_settings settings;
        settings.dead_after_commands = r.answers;
        call_rig rig(settings);
        ASSERT_EQ(modem_line_open(), 0);
        con_capture_begin();
        EXPECT_EQ(call_pager(1), 1) << r.name;
        modem_line_close();
        EXPECT_EQ(con_capture_end(), r.console) << r.name;
        EXPECT_EQ(rig.commands(), r.commands) << r.name;
        EXPECT_EQ(rs.group_count, 2) << r.name;
    }
}

// The break message is printed once the hang-up's check is over: behind the check's own
// error line when the modem has fallen silent, and the break still returns 0.
TEST(CallPager, BreakMessageFollowsTheHangUpCheck) {
    struct row {
        const char* name;
        int answers;
        machine_time_ns when;
        strings commands;
    };
    const std::vector<row> rows = {
        {"waiting after dialling", 2, 6 * s, {"atz", "atdt123;", "ath0;"}},
        {"waiting after the message", 3, 15 * s, {"atz", "atdt123;", "atdt1122##;", "ath0"}},
    };
    for (const row& r : rows) {
        modem_settings settings;
        settings.dead_after_commands = r.answers;
        call_rig rig(settings);
        rs.wait_s = 10;
        ASSERT_EQ(modem_line_open(), 0);
        rig.key_at(r.when, escape_key);
        con_capture_begin();
        EXPECT_EQ(call_pager(1), 0) << r.name;
        modem_line_close();
        EXPECT_EQ(con_capture_end(), "MODEM command error.\a\n\nBell call break @ `taro'.\a\n")
            << r.name;
        EXPECT_EQ(rig.commands(), r.commands) << r.name;
        EXPECT_EQ(rs.group_count, 0) << r.name;
    }
}

// A lost line asks for a break while a check is failing, and a dead line never passes the
// checks before the poll of step 2: an Escape waiting at a failed check ends the run there.
TEST(CallPager, EscapeWaitingAtAFailedCheckBreaksTheRunOffThere) {
    struct row {
        const char* name;
        int answers;          // command lines the modem answers before it falls silent
        machine_time_ns when; // the Escape, after the call begins; 0: typed before it
        strings commands;
        const char* console;
    };
    // With wait 3 and delay 5 each command takes about a second while the modem answers and
    // four once it is silent: the message goes at about 5 s, the hang-up at 11 s.
    const std::vector<row> rows = {
        {"dead modem", 0, 0, {"atz"}, "MODEM command error.\a\n\nBell call break @ `taro'.\a\n"},
        {"silent after init",
         1,
         3 * s,
         {"atz", "atdt123;", "ath0"},
         "MODEM command error.\a\nMODEM command error.\a\n\nBell call break @ `taro'.\a\n"},
        {"silent after dialling",
         2,
         7 * s,
         {"atz", "atdt123;", "atdt1122##;", "ath0"},
         "MODEM command error.\a\nMODEM command error.\a\n\nBell call break @ `taro'.\a\n"},
        {"silent before hang-up",
         3,
         13 * s,
         {"atz", "atdt123;", "atdt1122##;", "ath0"},
         "MODEM command error.\a\n\nBell call break @ `taro'.\a\n"},
    };
    for (const row& r : rows) {
        modem_settings settings;
        settings.dead_after_commands = r.answers;
        call_rig rig(settings);
        ASSERT_EQ(modem_line_open(), 0);
        if (r.when == 0) {
            rig.computer.push_key(escape_key);
        } else {
            rig.key_at(r.when, escape_key);
        }
        con_capture_begin();
        EXPECT_EQ(call_pager(1), 0) << r.name;
        modem_line_close();
        EXPECT_EQ(con_capture_end(), r.console) << r.name;
        EXPECT_EQ(rig.commands(), r.commands) << r.name;
        EXPECT_EQ(rs.group_count, 0) << r.name;
        EXPECT_EQ(rig.computer.keys_queued(), 0u) << r.name;
    }
}

TEST(CallPager, ModemAnsweringOnlyErrorPassesEveryCheck) {
    modem_settings settings;
    settings.answers_error = true;
    call_rig rig(settings);
    ASSERT_EQ(modem_line_open(), 0);
    con_capture_begin();
    EXPECT_EQ(call_pager(1), 0);
    modem_line_close();
    EXPECT_EQ(con_capture_end(), "");
    EXPECT_EQ(rig.commands(), (strings{"atz", "atdt123;", "atdt1122##;", "ath0"}));
    EXPECT_TRUE(rig.calls.calls().empty()); // it carried nothing out
}

} // namespace
