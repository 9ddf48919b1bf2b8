// Console text for a terminal of another character set: Shift-JIS converted character by
// character, a character split between two writes kept whole, what the target cannot show
// as "?", and no conversion at all unless standard output is a terminal.
#include "platform/console_charset.h"
#include "platform/user_charset.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

namespace {

TEST(SjisConverter, ShiftJisToUtf8) {
    struct {
        const char* what;
        std::string sjis;
        std::string utf8;
    } const cases[] = {
        {"plain ASCII and controls", "\rAccess [ 1/ 2]\a\n", "\rAccess [ 1/ 2]\a\n"},
        {"hiragana", "\x82\xA0\x82\xA2", "\xE3\x81\x82\xE3\x81\x84"},
        {"half-width katakana", "\xB1\xDD", "\xEF\xBD\xB1\xEF\xBE\x9D"},
        {"kanji among ASCII", "@\x8A\xBF!", "@\xE6\xBC\xA2!"},
        {"lead byte with a bad second byte", std::string("\x81\x20", 2), "?"},
        {"byte that is no character", "\xA0z", "?z"},
    };
    for (const auto& c : cases) {
        sjis_converter conv;
        ASSERT_TRUE(conv.open("UTF-8"));
        std::string out;
        conv.convert(c.sjis.data(), c.sjis.size(), out);
        EXPECT_EQ(out, c.utf8) << c.what;
    }
}

TEST(SjisConverter, CharacterSplitBetweenWritesIsKeptWhole) {
    sjis_converter conv;
    ASSERT_TRUE(conv.open("UTF-8"));
    std::string out;
    const std::string text = "a\x82\xA0"
                             "b";
    for (const char c : text) {
        conv.convert(&c, 1, out);
    }
    EXPECT_EQ(out, "a\xE3\x81\x82"
                   "b");
}

TEST(SjisConverter, UnshowableCharactersBecomeQuestionMarks) {
    sjis_converter conv;
    ASSERT_TRUE(conv.open("ANSI_X3.4-1968"));
    std::string out;
    const std::string text = "Bell \x82\xA0!";
    conv.convert(text.data(), text.size(), out);
    EXPECT_EQ(out, "Bell ?!");
}

TEST(SjisConverter, UnopenedConverterPassesBytesUnchanged) {
    sjis_converter conv;
    std::string out;
    const std::string text = "\x82\xA0\xB1";
    conv.convert(text.data(), text.size(), out);
    EXPECT_EQ(out, text);
    EXPECT_FALSE(conv.open("NO-SUCH-CHARSET-KVD"));
}

TEST(CodesetIsShiftJis, NamesOfShiftJis) {
    for (const char* yes : {"SHIFT_JIS", "Shift_JIS", "SJIS", "CP932", "WINDOWS-31J"}) {
        EXPECT_TRUE(codeset_is_shift_jis(yes)) << yes;
    }
    for (const char* no : {"UTF-8", "EUC-JP", "ANSI_X3.4-1968", "ISO-8859-1", ""}) {
        EXPECT_FALSE(codeset_is_shift_jis(no)) << no;
    }
}

TEST(ConsoleCharsetSetup, OutputThatIsNotATerminalIsLeftAlone) {
    // The test's standard output is a pipe or a file under the test runner, or a terminal
    // when run by hand; only the first can be asserted.
    if (::isatty(STDOUT_FILENO)) {
        GTEST_SKIP() << "standard output is a terminal";
    }
    EXPECT_FALSE(console_charset_setup());
}

} // namespace
