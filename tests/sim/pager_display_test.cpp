// The pager's display: every code of the free-word table keyed as tones through the paging
// centre and shown back, voiced marks, the display's length, blank codes and numeric pages.
#include "report/report_stream.h"
#include "sim/pager_display.h"

#include "sim/network_caller.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

using net_test::caller;
using net_test::default_ready;

constexpr std::string_view keypad = "1234567890";

// The service's table as the user reads it, row by row in keypad order, "_" for a blank code.
constexpr std::array<std::string_view, 10> table_rows{
    "ｱｲｳｴｵABCDE", "ｶｷｸｹｺFGHIJ", "ｻｼｽｾｿKLMNO", "ﾀﾁﾂﾃﾄPQRST", "ﾅﾆﾇﾈﾉUVWXY",
    "ﾊﾋﾌﾍﾎZ?!-/", "ﾏﾐﾑﾒﾓ¥&___", "ﾔ(ﾕ)ﾖ*# __", "ﾗﾘﾙﾚﾛ12345", "ﾜｦﾝﾞﾟ67890",
};

std::string utf8(const std::string& cells) {
    return report_text_in(cells, "UTF-8");
}

// Every code of the table, each row in keypad order.
std::string all_codes() {
    std::string codes;
    for (const char r : keypad) {
        for (const char c : keypad) {
            codes += r;
            codes += c;
        }
    }
    return codes;
}

// Keys `message` as tones once the centre is ready and returns the one call's report.
call_report page(const std::string& message, network_settings settings = {}) {
    caller line(std::move(settings));
    line.page("0312345678", message);
    EXPECT_EQ(line.calls().size(), 1u);
    return line.calls().empty() ? call_report{} : line.calls().front();
}

TEST(PagerDisplay, EveryCodeOfTheTableKeyedAsTonesIsShownBack) {
    network_settings wide;
    wide.defaults.display_length = 100;
    const call_report call = page("*2*2" + all_codes() + "##", wide);

    ASSERT_TRUE(call.received);
    EXPECT_TRUE(call.page.free_word);
    EXPECT_TRUE(call.losses.empty());
    std::string expected;
    for (const std::string_view row : table_rows) {
        expected += row;
    }
    EXPECT_EQ(utf8(call.page.shown), expected);
}

TEST(PagerDisplay, EveryCharacterOfTheTableEncodesToItsCode) {
    for (const char r : keypad) {
        for (const char c : keypad) {
            const std::optional<char> cell = free_word_cell(r, c);
            if (!cell) {
                continue;
            }
            const std::string code{r, c};
            EXPECT_EQ(free_word_code(*cell), code) << code;
        }
    }
    EXPECT_FALSE(free_word_code('~'));
    EXPECT_FALSE(free_word_code(unassigned_cell));
}

struct shown_case {
    const char* name;
    std::string digits;
    std::size_t display_length;
    std::string shown; // UTF-8
    std::string cut;   // UTF-8
    bool free_word;
};

class PagerShows : public ::testing::TestWithParam<shown_case> {};

TEST_P(PagerShows, Digits) {
    const shown_case& c = GetParam();
    const pager_page p = pager_show(c.digits, c.display_length);
    EXPECT_EQ(utf8(p.shown), c.shown);
    EXPECT_EQ(utf8(p.cut), c.cut);
    EXPECT_EQ(p.free_word, c.free_word);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PagerShows,
    ::testing::Values(
        // ガ and パ: the voiced and half-voiced marks are codes of their own after the kana,
        // and each takes a cell.
        shown_case{"voiced_marks", "*2*2210461050304", 16, "ｶﾞﾊﾟﾝﾞ", "", true},
        shown_case{"mark_cut_from_its_kana", "*2*221046105", 3, "ｶﾞﾊ", "ﾟ", true},
        shown_case{"display_cut_at_sixteen", "*2*2" + std::string(40, '1'), 16, "ｱｱｱｱｱｱｱｱｱｱｱｱｱｱｱｱ",
                   "ｱｱｱｱ", true},
        shown_case{"exactly_full", "*2*2" + std::string(32, '1'), 16, "ｱｱｱｱｱｱｱｱｱｱｱｱｱｱｱｱ", "", true},
        shown_case{"blank_codes", "*2*27879708980", 16, "_____", "", true},
        shown_case{"star_inside_a_code", "*2*2*211", 16, "_ｱ", "", true},
        shown_case{"lone_digit_at_the_end", "*2*2111", 16, "ｱ_", "", true},
        shown_case{"header_alone", "*2*2", 16, "", "", true},
        shown_case{"numeric", "0312345678", 16, "0312345678", "", false},
        shown_case{"numeric_with_star_and_hash", "12*34#5", 16, "12*34#5", "", false},
        shown_case{"numeric_cut", "12345678901234567890", 12, "123456789012", "34567890", false},
        shown_case{"header_not_at_the_start", "1*2*2", 16, "1*2*2", "", false}),
    [](const ::testing::TestParamInfo<shown_case>& info) { return info.param.name; });

} // namespace
