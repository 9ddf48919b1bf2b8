// The account's words and the summary's layout: result codes read in both forms, the totals
// by outcome, columns aligned by display width (a kanji two columns, a half-width kana one, a
// byte that is no text as its escape) for a group of 99, each fix of the whole run said once
// under the table, the fixes the account finds for a loss, and the live phase's text.
#include "account/account.h"
#include "account/account_fix.h"
#include "report/live_phase.h"
#include "report/summary.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

TEST(ResultCode, ReadInTheVerbalAndTheNumericForm) {
    const struct {
        const char* line;
        result_code code;
    } cases[] = {
        {"OK", result_code::ok},
        {"0", result_code::ok},
        {"ok", result_code::ok},
        {" OK ", result_code::ok},
        {"CONNECT", result_code::connect},
        {"1", result_code::connect},
        {"CONNECT 1200", result_code::connect},
        {"5", result_code::connect},
        {"CONNECT 9600/ARQ", result_code::connect},
        {"RING", result_code::ring},
        {"2", result_code::ring},
        {"NO CARRIER", result_code::no_carrier},
        {"3", result_code::no_carrier},
        {"ERROR", result_code::error},
        {"4", result_code::error},
        {"NO DIALTONE", result_code::no_dialtone},
        {"6", result_code::no_dialtone},
        {"BUSY", result_code::busy},
        {"7", result_code::busy},
        {"NO ANSWER", result_code::no_answer},
        {"8", result_code::no_answer},
        // The echo of a command, other numbers and text are no result code.
        {"atdt123;", result_code::none},
        {"9", result_code::none},
        {"10", result_code::none},
        {"OKAY", result_code::none},
        {"CONNECTED", result_code::none},
        {"", result_code::none},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read_result_code(c.line), c.code) << '"' << c.line << '"';
    }
    EXPECT_STREQ(result_code_name(result_code::no_carrier), "NO CARRIER");
}

TEST(Summary, DisplayWidthCountsAKanjiAsTwoColumnsAndAHalfWidthKanaAsOne) {
    EXPECT_EQ(display_width("taro"), 4u);
    EXPECT_EQ(display_width("\x8E\x52\x93\x63"), 4u); // 山田
    EXPECT_EQ(display_width("\xB6\xDE\xB2"), 3u);     // ｶﾞｲ: three cells
    // A byte that is no text is written as \xHH: a lead byte at the end or before a byte
    // that cannot follow it, a control character, DEL, 0x80, 0xA0, 0xFD.
    EXPECT_EQ(display_width("a\x8E"), 5u);
    EXPECT_EQ(display_width("\x8E\x0D"
                            "a"),
              9u);
    for (const char* lone : {"\x1B", "\x07", "\x7F", "\x80", "\xA0", "\xFD"}) {
        EXPECT_EQ(display_width(lone), 4u) << static_cast<int>(static_cast<unsigned char>(*lone));
    }
    EXPECT_EQ(display_width("Zo\xEB\r"), 10u); // a Windows-1252 e-diaeresis before the CR
    // A pair of the user-defined area has no character: both its bytes are escaped.
    EXPECT_EQ(display_width("a\xF0\x40"), 9u);
}

TEST(Summary, TotalsNameEachOutcomeThatOccurs) {
    run_totals t;
    t.nicknames = 5;
    t.by_outcome[static_cast<std::size_t>(outcome::paged)] = 4;
    t.by_outcome[static_cast<std::size_t>(outcome::not_paged)] = 1;
    EXPECT_EQ(totals_line(t), "5 nicknames: 4 paged; 1 not paged");
    run_totals one;
    one.nicknames = 1;
    one.by_outcome[static_cast<std::size_t>(outcome::keyed_not_confirmed)] = 1;
    EXPECT_EQ(totals_line(one), "1 nickname: 1 keyed, not confirmed");
    // The names hold commas: the counts stand apart by semicolons, in the outcomes' order.
    run_totals mixed;
    mixed.nicknames = 6;
    mixed.by_outcome[static_cast<std::size_t>(outcome::paged_message_lost)] = 3;
    mixed.by_outcome[static_cast<std::size_t>(outcome::paged)] = 1;
    mixed.by_outcome[static_cast<std::size_t>(outcome::paged_part_lost)] = 2;
    EXPECT_EQ(totals_line(mixed),
              "6 nicknames: 1 paged; 2 paged, part lost; 3 paged, message lost");
    run_totals real;
    real.nicknames = 3;
    real.by_outcome[static_cast<std::size_t>(outcome::probably_not_paged)] = 1;
    real.by_outcome[static_cast<std::size_t>(outcome::keyed_not_confirmed)] = 2;
    EXPECT_EQ(totals_line(real), "3 nicknames: 1 probably not paged; 2 keyed, not confirmed");
    EXPECT_EQ(totals_line(run_totals{}), "0 nicknames: nobody was paged");
}

TEST(Summary, AMessageLostBeforeTheCallIsNeitherPagedNorLeavesTheStatusAtZero) {
    EXPECT_STREQ(outcome_name(outcome::paged_message_lost), "paged, message lost");
    EXPECT_FALSE(outcome_leaves_status_zero(outcome::paged_message_lost));
    EXPECT_TRUE(outcome_leaves_status_zero(outcome::paged));
}

// The column at which each row's cells begin, in display columns.
std::vector<std::size_t> starts(const std::string& line) {
    std::vector<std::size_t> out;
    std::size_t width = 0;
    bool blank_run = true;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        const bool pair =
            ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) && i + 1 < line.size();
        const bool blank = line[i] == ' ' && i + 1 < line.size() && line[i + 1] == ' ';
        if (!blank && blank_run && line[i] != ' ') {
            out.push_back(width);
        }
        blank_run = blank || (line[i] == ' ' && blank_run);
        width += pair ? 2 : 1;
        i += pair ? 1 : 0;
    }
    return out;
}

TEST(Summary, NinetyNineRowsKeepTheirColumnsWhateverTheNamesAreWrittenIn) {
    run_account acc;
    for (int k = 1; k <= 99; ++k) {
        nickname_account n;
        n.index = k;
        // ASCII, kanji (山田) and half-width kana (ﾀﾛｳ) nicknames, by turns.
        n.nickname = k % 3 == 0 ? "\x8E\x52\x93\x63" : k % 3 == 1 ? "taro" : "\xC0\xDB\xB3";
        n.number = "03" + std::to_string(10000000 + k);
        n.result = k % 2 == 0 ? outcome::paged : outcome::not_paged;
        n.shown = n.result == outcome::paged ? "\xB5\xCA\xD6\xB3" : "";
        n.reason = n.result == outcome::paged ? "" : "busy";
        acc.nicknames.push_back(n);
        ++acc.totals.nicknames;
        ++acc.totals.by_outcome[static_cast<std::size_t>(n.result)];
    }
    const std::vector<std::string> lines = summary_lines(acc);
    ASSERT_EQ(lines.size(), 101u);
    const std::vector<std::size_t> header = starts(lines.front());
    ASSERT_EQ(header.size(), 6u) << lines.front();
    for (std::size_t k = 1; k <= 99; ++k) {
        const std::vector<std::size_t> cells = starts(lines[k]);
        ASSERT_GE(cells.size(), 4u) << lines[k];
        // Index right-aligned under "#", then nickname, number and outcome under their heads.
        EXPECT_EQ(cells[1], header[1]) << lines[k];
        EXPECT_EQ(cells[2], header[2]) << lines[k];
        EXPECT_EQ(cells[3], header[3]) << lines[k];
        if (cells.size() > 4) {
            EXPECT_EQ(cells[4], k % 2 == 0 ? header[4] : header[5]) << lines[k];
        }
    }
    EXPECT_TRUE(lines[1].starts_with(" 1  taro")) << lines[1];
    EXPECT_TRUE(lines[99].starts_with("99  \x8E\x52\x93\x63")) << lines[99];
    EXPECT_EQ(lines.back(), "99 nicknames: 49 paged; 50 not paged");
}

// A nickname and a number with bytes that are no text (written as \xHH) keep the columns of
// the rows after them.
TEST(Summary, BytesThatAreNoTextTakeTheColumnsOfTheirEscapes) {
    run_account acc;
    for (const char* nickname : {"Zo\xEB\r", "taro", "\x1B[31m"}) {
        nickname_account n;
        n.index = static_cast<int>(acc.nicknames.size()) + 1;
        n.nickname = nickname;
        n.number = "0311110001";
        n.result = outcome::not_called;
        n.reason = "busy";
        acc.nicknames.push_back(n);
    }
    const std::vector<std::string> lines = summary_lines(acc);
    ASSERT_GE(lines.size(), 4u);
    // Zo\xEB\x0D is 12 columns wide, so is "\x1B[31m" (4 + 4): the number starts after the widest.
    const std::size_t number_at = lines[0].find("number");
    EXPECT_EQ(lines[2].find("0311110001"), number_at) << lines[2];
    EXPECT_EQ(display_width(lines[1].substr(0, lines[1].find("0311110001"))), number_at)
        << lines[1];
    EXPECT_EQ(display_width(lines[3].substr(0, lines[3].find("0311110001"))), number_at)
        << lines[3];
}

// A fix of the whole run stands once under the table, naming the nicknames it mends; a
// nickname's own fix stays in its row.
TEST(Summary, AFixOfTheWholeRunIsSaidOnceWithTheNicknamesItMends) {
    run_account acc;
    for (const char* nickname : {"taro", "hanako", "jiro"}) {
        nickname_account n;
        n.index = static_cast<int>(acc.nicknames.size()) + 1;
        n.nickname = nickname;
        n.number = "0311110001";
        n.result = outcome::paged_part_lost;
        n.shown = "1";
        n.reason = "message cut by the hang-up";
        n.needs = {{run_setting::delay, 10 + n.index}};
        acc.nicknames.push_back(n);
    }
    acc.nicknames[1].fix = "wait 12 in names.kvd";
    acc.nicknames[2].needs.push_back({run_setting::tone_length, 50});
    acc.run_fixes = run_fixes_of(acc.nicknames);
    acc.totals.nicknames = 3;
    acc.totals.by_outcome[static_cast<std::size_t>(outcome::paged_part_lost)] = 3;
    const std::vector<std::string> lines = summary_lines(acc);
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[4], "3 nicknames: 3 paged, part lost");
    // The largest delay any of them needs.
    EXPECT_EQ(lines[5], "fix for all 3 nicknames: delay=13 in kvd.cfg");
    EXPECT_EQ(lines[6], "fix for jiro: s11=50 in KVDSIM; on a real modem ATS11=50&W once");
    for (std::size_t k = 1; k <= 3; ++k) {
        EXPECT_EQ(lines[k].find("delay="), std::string::npos) << lines[k];
    }
    EXPECT_TRUE(lines[2].ends_with("message cut by the hang-up; fix: wait 12 in names.kvd"))
        << lines[2];
    // Two of three are named, not "all".
    acc.nicknames[0].needs.clear();
    acc.run_fixes = run_fixes_of(acc.nicknames);
    EXPECT_EQ(summary_lines(acc)[5], "fix for hanako, jiro: delay=13 in kvd.cfg");
}

// ---- The fixes the account finds.

call_event event(call_event_kind kind, line_time_ns at) {
    call_event e;
    e.kind = kind;
    e.at = at;
    return e;
}

// A nickname called once, with the dial command of `number` and its wait of `wait_s`.
nickname_account called(const std::string& number, int wait_s) {
    nickname_account n;
    n.index = 1;
    n.nickname = "taro";
    n.reached = true;
    n.number = number;
    n.wait_s = wait_s;
    n.delay_s = 10;
    n.built = "*2*21112##";
    n.translated = "1112";
    command_answer dial;
    dial.role = command_role::dial;
    dial.command = "atdt" + number + ";";
    n.answers.push_back(dial);
    return n;
}

// A dial the message command cut off: the wait lacked the rest of the dial at the modem's
// pace (S6, S11 tones, pulses), the ring and the announcement, counted from the message's
// first tone.
TEST(AccountFix, ADialCutOffNeedsTheWaitForTheRestOfTheDialAndTheCentre) {
    const account_world world;
    const line_time_ns second = world.network.wait_second;
    const struct {
        const char* number;
        line_time_ns dial; // from going off hook to the end of the dial string
    } cases[] = {
        // S6 2 s and ten tones of 95 ms with their gaps.
        {"0311110001", 2 * sim_s + 10 * 190 * sim_ms},
        // Fillers key nothing.
        {"03-1111-0001", 2 * sim_s + 10 * 190 * sim_ms},
        // Pulses: 0 is ten, 700 ms after each digit.
        {"P0311110001", 2 * sim_s + (10 + 3 + 1 + 1 + 1 + 1 + 10 + 10 + 10 + 1) * 100 * sim_ms +
                            10 * 700 * sim_ms},
    };
    for (const auto& c : cases) {
        for (const line_time_ns cut_at : {line_time_ns{sim_s}, 3 * sim_s + 7 * sim_ms}) {
            nickname_account n = called(c.number, 3);
            n.result = outcome::not_paged;
            n.reason = "dial aborted by the next command";
            call_report call;
            call.not_paged = loss_reason::dial_aborted;
            call.events = {event(call_event_kind::off_hook, 0),
                           event(call_event_kind::dial_aborted, cut_at)};
            n.calls.push_back(call);
            find_fixes(n, world);
            const line_time_ns ready = c.dial + 6 * sim_s; // ring 4 s, announcement 2 s
            // The message's first tone at the CR of "atdt*2*21112##;", 15 characters after
            // the first at 1200 bit/s, heard when it sounds for 50 ms of its 95 once the
            // centre is ready.
            const line_time_ns keyed = cut_at + 15 * (10 * sim_s / 1200);
            const line_time_ns late = ready - keyed - 45 * sim_ms;
            const line_time_ns more = (late + second - 1) / second;
            EXPECT_EQ(n.fix, "wait " + std::to_string(3 + more) + " in names.kvd")
                << c.number << " cut at " << cut_at;
            EXPECT_TRUE(n.needs.empty());
        }
    }
}

// The display's length is the fix only when the page as built does not fit it: a page whose
// header was lost reads as numbers and is cut for that alone.
TEST(AccountFix, AShorterMessageOnlyWhenThePageAsBuiltDoesNotFitTheDisplay) {
    for (const bool header_lost : {false, true}) {
        nickname_account n = called("0311110001", 12);
        // Twenty free-word characters, or four.
        const std::string message = header_lost ? "1112" : std::string(40, '1');
        n.built = "*2*2" + message + "##";
        n.translated = message;
        n.result = outcome::paged_part_lost;
        call_report call;
        call.received = true;
        call.page.cells = 16;
        call.page.shown = "1112131415212223";
        call.page.cut = "24";
        page_loss early{loss_reason::before_ready, "*2*2", 0, 2};
        if (header_lost) {
            call.losses.push_back(early);
        }
        call.losses.push_back({loss_reason::cut_on_display, "24"});
        n.calls.push_back(call);
        find_fixes(n, account_world{});
        EXPECT_EQ(n.fix, header_lost ? "wait 14 in names.kvd"
                                     : "a message of at most 16 display characters");
    }
}

// Tones the centre does not hear, in the number or in the message, and a message cut by the
// hang-up are mended by settings of the whole run; a busy number by none.
TEST(AccountFix, SettingsOfTheWholeRunForTonesAndTheDelay) {
    const struct {
        std::optional<loss_reason> not_paged;
        std::vector<page_loss> losses;
        outcome result;
        std::vector<setting_need> needs;
    } cases[] = {
        {loss_reason::number_not_heard, {}, outcome::not_paged, {{run_setting::tone_length, 50}}},
        {loss_reason::nothing_received,
         {{loss_reason::tone_too_short, "*2*21112##"}},
         outcome::not_paged,
         {{run_setting::tone_length, 50}}},
        {std::nullopt,
         {{loss_reason::cut_by_hang_up, "12##", 0, 3}},
         outcome::paged_part_lost,
         {{run_setting::delay, 13}}},
        {loss_reason::busy, {}, outcome::not_paged, {}},
    };
    for (const auto& c : cases) {
        nickname_account n = called("0311110001", 12);
        n.result = c.result;
        call_report call;
        call.not_paged = c.not_paged;
        call.losses = c.losses;
        call.received = !c.not_paged;
        n.calls.push_back(call);
        find_fixes(n, account_world{});
        EXPECT_EQ(n.fix, "");
        ASSERT_EQ(n.needs.size(), c.needs.size());
        for (std::size_t k = 0; k < c.needs.size(); ++k) {
            EXPECT_EQ(n.needs[k].setting, c.needs[k].setting);
            EXPECT_EQ(n.needs[k].value, c.needs[k].value);
        }
    }
}

TEST(LivePhase, TextNamesTheNicknameThePhaseAndTheSecondsLeft) {
    EXPECT_EQ(live_text("taro", command_role::dial, 7), "  taro: waiting for the centre, 7 s");
    EXPECT_EQ(live_text("taro", command_role::message, 5),
              "  taro: keying the message, on the line, 5 s");
    EXPECT_EQ(live_text("taro", command_role::init, -1), "  taro: resetting the modem");
    EXPECT_EQ(live_text("taro", command_role::hang_up, -1), "  taro: hanging up");
}

} // namespace
