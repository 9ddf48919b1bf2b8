// Translation of messages into pager digits: words after blanks, characters and character
// sequences by the first fitting entry, keypad keys passing through, and every failure.
#include "message/translate.h"

#include <optional>

#include "message_fixture.h"

namespace message_test {
namespace {

constexpr const char* failure_line = "\nMessage can't translate.\a\n";

struct translation_case {
    const char* name;
    std::optional<entry_list> dictionary; // nullopt: no dictionary loaded
    std::string message;
    std::optional<std::string> digits; // nullopt: the translation fails
};

const entry_list letters = {{"A", "11"}, {"B", "12"}, {"HELLO", "444"}};
const entry_list hello_letters = {{"H", "4"}, {"E", "3"}, {"L", "5"}, {"O", "6"}};
// Shift-JIS hiragana A (0x82 0xA0) and I (0x82 0xA2).
const std::string hiragana_a = "\x82\xA0";
const std::string hiragana_i = "\x82\xA2";
const std::string ten_digits = "0123456789";

std::string repeated(const std::string& text, int times) {
    std::string out;
    for (int n = 0; n < times; ++n) {
        out += text;
    }
    return out;
}

const translation_case translation_cases[] = {
    {"worked_case", letters, "A2 HELLO B", "11244412"},
    // The one separator after a word is passed over, so what follows it is a character (or
    // a keypad key) of its own, not a word: "5" is no key, yet passes through.
    {"word_then_unclaimed_digit", letters, "A HELLO 5", "114445"},
    {"word_then_tab_and_digit", letters, "A HELLO\t5", "114445"},
    {"word_then_tab_and_character", letters, "A HELLO\tB", "1144412"},
    {"no_dictionary_drops_blanks", std::nullopt, "12 34  #*", "1234#*"},
    {"no_dictionary_refuses_letters", std::nullopt, "12A", std::nullopt},
    {"word_beats_letter_by_letter",
     entry_list{{"H", "4"}, {"E", "3"}, {"L", "5"}, {"O", "6"}, {"HELLO", "9"}}, "1 HELLO", "19"},
    {"letters_without_blank_go_one_by_one", hello_letters, "HELLO", "43556"},
    {"missing_word_fails_though_letters_are_keys", hello_letters, "1 HELLO", std::nullopt},
    {"unclaimed_digits_pass_through", letters, "A5*#", "115*#"},
    {"key_for_a_digit_takes_precedence", entry_list{{"1", "99"}}, "123", "9923"},
    {"longer_key_passed_over_for_shorter_text", entry_list{{"AB", "77"}, {"A", "11"}}, "A", "11"},
    {"longer_key_first_is_used", entry_list{{"AB", "77"}, {"A", "11"}}, "ABA", "7711"},
    {"shorter_key_first_hides_the_longer", entry_list{{"A", "11"}, {"AB", "77"}}, "AB",
     std::nullopt},
    {"empty_value_maps_to_nothing", entry_list{{"X", ""}}, "X1X", "1"},
    {"half_width_katakana_fails", letters, "A\xB1", std::nullopt},
    {"half_width_katakana_fails_without_dictionary", std::nullopt, "1\xB1", std::nullopt},
    {"double_byte_character_by_its_key", entry_list{{hiragana_a, "5"}}, hiragana_a + "1", "51"},
    {"unclaimed_double_byte_character_fails", entry_list{{hiragana_a, "5"}}, hiragana_i,
     std::nullopt},
    {"lone_lead_byte_key_never_matches", entry_list{{"\x82", "5"}}, hiragana_a, std::nullopt},
    {"lone_lead_byte_at_message_end_fails", entry_list{{"\x82", "5"}, {"", "0"}}, "1\x82",
     std::nullopt},
    {"double_byte_word", entry_list{{hiragana_a + hiragana_i, "8"}}, "1 " + hiragana_a + hiragana_i,
     "18"},
    {"trailing_blank_fails", letters, "A ", std::nullopt},
    {"trailing_blank_with_empty_key", entry_list{{"A", "11"}, {"", "0"}}, "A ", "110"},
    {"empty_key_never_fits_a_character", entry_list{{"", "0"}}, "A", std::nullopt},
    {"blank_run_before_word", letters, "A   HELLO B", "1144412"},
    {"blanks_and_tab_before_word", letters, "A \t HELLO B", "1144412"},
    {"blank_run_at_end_is_an_empty_word", entry_list{{"A", "11"}, {"", "0"}}, "A   ", "110"},
    {"tab_is_no_word_separator_of_its_own", letters, "A\tB", std::nullopt},
    {"translation_of_127_bytes", entry_list{{"A", ten_digits}}, std::string(12, 'A') + "1234567",
     repeated(ten_digits, 12) + "1234567"},
    {"translation_over_127_bytes_refused", entry_list{{"A", ten_digits}},
     std::string(12, 'A') + "12345678", std::nullopt},
    {"empty_message", letters, "", ""},
};

void PrintTo(const translation_case& c, std::ostream* os) {
    *os << c.name;
}

class TranslateCase : public MessageTest, public ::testing::WithParamInterface<translation_case> {};

TEST_P(TranslateCase, GivesDigitsOrFails) {
    const translation_case& c = GetParam();
    if (c.dictionary) {
        set_dictionary(*c.dictionary);
    }
    set_text(rs.message, message_capacity, c.message);
    set_text(rs.translated, translated_capacity, "stale");

    const int result = translate_message();

    if (c.digits) {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(std::string(rs.translated), *c.digits);
        EXPECT_EQ(console(), "");
    } else {
        EXPECT_NE(result, 0);
        EXPECT_EQ(std::string(rs.translated), "");
        EXPECT_EQ(console(), failure_line);
    }
    // Translation never changes the message itself.
    EXPECT_EQ(std::string(rs.message), c.message);
}

INSTANTIATE_TEST_SUITE_P(Messages, TranslateCase, ::testing::ValuesIn(translation_cases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace message_test
