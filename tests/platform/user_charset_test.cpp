// Shift-JIS text as we write it for the user: in UTF-8, in Shift-JIS and in ASCII, every byte
// that is not text (controls, DEL, a lead byte without its trail, a pair that is no character)
// shown as \xHH with a real backslash beside a yen sign, and the columns that takes.
#include "platform/shift_jis_bytes.h"
#include "platform/user_charset.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct shown_case {
    const char* what;
    std::string sjis;
    std::string utf8;
    std::string shift_jis;
    std::string ascii;
};

const std::string yen_utf8 = "\xC2\xA5";

// One table for the three targets: what differs between them is only the text's characters,
// never an escape.
const shown_case cases[] = {
    {"plain ASCII", "taro 0311", "taro 0311", "taro 0311", "taro 0311"},
    {"Windows-1252 Zo\xC3\xAB and its CR", "Zo\xEB\r", "Zo\\xEB\\x0D", "Zo\\xEB\\x0D",
     "Zo\\xEB\\x0D"},
    {"ESC of a colour sequence", "\x1B[31mred", "\\x1B[31mred", "\\x1B[31mred", "\\x1B[31mred"},
    {"BEL, DEL, TAB, NUL", std::string("a\x07\x7F\tb\0c", 7), "a\\x07\\x7F\\x09b\\x00c",
     "a\\x07\\x7F\\x09b\\x00c", "a\\x07\\x7F\\x09b\\x00c"},
    {"a line feed inside a line", "a\nb", "a\\x0Ab", "a\\x0Ab", "a\\x0Ab"},
    {"single bytes that are no character", "\x80\xA0\xFD\xFE\xFF", "\\x80\\xA0\\xFD\\xFE\\xFF",
     "\\x80\\xA0\\xFD\\xFE\\xFF", "\\x80\\xA0\\xFD\\xFE\\xFF"},
    {"a lead byte at the end", "a\x81", "a\\x81", "a\\x81", "a\\x81"},
    {"a lead byte before a space", "\x81 b", "\\x81 b", "\\x81 b", "\\x81 b"},
    {"a lead byte before DEL", "\x81\x7F", "\\x81\\x7F", "\\x81\\x7F", "\\x81\\x7F"},
    {"a pair code page 932 has no character for", "\x85\x40z", "\\x85\\x40z", "\\x85\\x40z",
     "\\x85\\x40z"},
    {"a pair of the user-defined area", "\xF0\x40", "\\xF0\\x40", "\\xF0\\x40", "\\xF0\\x40"},
    {"kanji", "\x8E\x52\x93\x63", "\xE5\xB1\xB1\xE7\x94\xB0", "\x8E\x52\x93\x63", "??"},
    {"half-width katakana", "\xB1\xB2", "\xEF\xBD\xB1\xEF\xBD\xB2", "\xB1\xB2", "??"},
    {"NEC's row 13, code page 932 only", "\x87\x40", "\xE2\x91\xA0", "\x87\x40", "(1)"},
    {"the yen sign beside an escape's backslash", "\x5C\x1B", yen_utf8 + "\\x1B", "\x5C\\x1B",
     "?\\x1B"},
    {"a kanji after an escaped byte is whole", "\x07\x8E\x52", "\\x07\xE5\xB1\xB1", "\\x07\x8E\x52",
     "\\x07?"},
};

TEST(UserCharset, EveryByteThatIsNotTextIsShownAsItsEscape) {
    for (const shown_case& c : cases) {
        EXPECT_EQ(text_shown_in(c.sjis, "UTF-8"), c.utf8) << c.what;
        EXPECT_EQ(text_shown_in(c.sjis, "SHIFT_JIS"), c.shift_jis) << c.what;
        EXPECT_EQ(text_shown_in(c.sjis, "CP932"), c.shift_jis) << c.what;
        EXPECT_EQ(text_shown_in(c.sjis, "ANSI_X3.4-1968"), c.ascii) << c.what;
    }
}

TEST(UserCharset, ASetIconvCannotConvertToKeepsTheTextButEscapesTheRest) {
    EXPECT_EQ(text_shown_in("\xB1\x1B\x8E\x52", "NO-SUCH-SET"), "\xB1\\x1B\x8E\x52");
}

// Whole lines of a listing keep their line ends; a line end a broken lead byte took in is the
// file's and is shown, unless it ends the text.
TEST(UserCharset, LinesKeepTheirEndsButNotOneABrokenLeadByteTookIn) {
    const shown_text_form lines{.yen_sign = true, .line_feeds_end_lines = true};
    struct lines_case {
        std::string sjis;
        std::string utf8;
    };
    const lines_case line_cases[] = {
        {"one\ntwo\n", "one\ntwo\n"},
        {"[ 1/ 2] Zo\xEB\n\n", "[ 1/ 2] Zo\\xEB\\x0A\n"},
        {"[ 1/ 2] Zo\xEB\n", "[ 1/ 2] Zo\\xEB\n"},
        {"add Zo\xEB\n to names.kvd\n", "add Zo\\xEB\\x0A to names.kvd\n"},
        {"bell\x07\r\n", "bell\\x07\\x0D\n"},
    };
    for (const lines_case& c : line_cases) {
        EXPECT_EQ(text_shown_in(c.sjis, "UTF-8", lines), c.utf8) << c.sjis;
    }
}

TEST(UserCharset, CodePageReadingKeepsABackslashAndEscapesTheSame) {
    const shown_text_form code_page{.yen_sign = false, .line_feeds_end_lines = false};
    EXPECT_EQ(text_shown_in("C:\\KVD\x1B~", "UTF-8", code_page), "C:\\KVD\\x1B~");
    EXPECT_EQ(text_shown_in("C:\\KVD", "UTF-8"), "C:" + yen_utf8 + "KVD");
}

TEST(UserCharset, ColumnsCountEachEscapeWhole) {
    struct columns_case {
        std::string sjis;
        std::size_t columns;
    };
    const columns_case column_cases[] = {
        {"taro", 4},
        {"\x8E\x52\x93\x63", 4},
        {"\xB1\xB2", 2},
        {"Zo\xEB\r", 2 + 2 * escaped_byte_width},
        {"\x85\x40", 2 * escaped_byte_width},
        {"\x1B[31m", escaped_byte_width + 4},
        {"", 0},
    };
    for (const columns_case& c : column_cases) {
        EXPECT_EQ(shown_columns(c.sjis), c.columns) << c.sjis;
    }
}

TEST(UserCharset, EscapeIsBackslashXAndTwoUpperCaseDigits) {
    EXPECT_EQ(escaped_byte(0x00), "\\x00");
    EXPECT_EQ(escaped_byte(0xEB), "\\xEB");
    EXPECT_EQ(escaped_byte(0x7F), "\\x7F");
    EXPECT_EQ(escaped_byte(0xEB).size(), escaped_byte_width);
}

} // namespace
