// The account's words and the summary's layout: result codes read in both forms, the totals
// by outcome, columns aligned by display width (a kanji two columns, a half-width kana one)
// for a group of 99, and the live phase's text.
#include "account/account.h"
#include "report/live_phase.h"
#include "report/summary.h"

#include <gtest/gtest.h>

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
    // A lead byte at the end stands alone.
    EXPECT_EQ(display_width("a\x8E"), 2u);
}

TEST(Summary, TotalsNameEachOutcomeThatOccurs) {
    run_totals t;
    t.nicknames = 5;
    t.by_outcome[static_cast<std::size_t>(outcome::paged)] = 4;
    t.by_outcome[static_cast<std::size_t>(outcome::not_paged)] = 1;
    EXPECT_EQ(totals_line(t), "5 nicknames: 4 paged, 1 not paged");
    run_totals one;
    one.nicknames = 1;
    one.by_outcome[static_cast<std::size_t>(outcome::keyed_not_confirmed)] = 1;
    EXPECT_EQ(totals_line(one), "1 nickname: 1 keyed, not confirmed");
    EXPECT_EQ(totals_line(run_totals{}), "0 nicknames");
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
    EXPECT_EQ(lines.back(), "99 nicknames: 49 paged, 50 not paged");
}

TEST(LivePhase, TextNamesTheNicknameThePhaseAndTheSecondsLeft) {
    EXPECT_EQ(live_text("taro", command_role::dial, 7), "  taro: waiting for the centre, 7 s");
    EXPECT_EQ(live_text("taro", command_role::message, 5),
              "  taro: keying the message, on the line, 5 s");
    EXPECT_EQ(live_text("taro", command_role::init, -1), "  taro: resetting the modem");
    EXPECT_EQ(live_text("taro", command_role::hang_up, -1), "  taro: hanging up");
}

} // namespace
