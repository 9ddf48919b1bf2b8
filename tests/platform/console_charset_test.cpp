// The console's text in each form: for a pipe or a file plain lines in the target's character
// set (each progress line on a line of its own, no BEL; ended at once where standard error
// writes too), for a terminal the same text with CR and BEL kept, in the DOS form the bytes as
// written; bytes that are not text as \xHH, a character split between two writes kept whole,
// and the form that KVDCONSOLE, the stream and the locale pick.
#include "platform/console_charset.h"
#include "platform/user_charset.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using writes = std::vector<std::string>;

// What the console makes of `pieces`, each one write of the program, up to the end of the run.
std::string shown(console_form form, const char* charset, const writes& pieces) {
    console_text text;
    EXPECT_TRUE(text.open(form, charset));
    std::string out;
    for (const std::string& piece : pieces) {
        text.convert(piece.data(), piece.size(), out);
    }
    text.finish(out);
    return out;
}

// アイ in Shift-JIS and in UTF-8.
const std::string kana_sjis = "\x83\x41\x83\x43";
const std::string kana_utf8 = "\xE3\x82\xA2\xE3\x82\xA4";

struct form_case {
    const char* what;
    writes pieces;
    std::string expected;
};

TEST(ConsoleText, PlainLinesForAPipeOrAFile) {
    const form_case cases[] = {
        {"progress lines each on a line, the banner's empty line kept",
         {"Kelvadin  Ver.1.00\n", "\n", "\rAccess [ 1/ 3]", "\rAccess [ 2/ 3]", "\rAccess [ 3/ 3]"},
         "Kelvadin  Ver.1.00\n\nAccess [ 1/ 3]\nAccess [ 2/ 3]\nAccess [ 3/ 3]\n"},
        {"an error line below its progress line, no BEL",
         {"\rAccess [ 1/ 2]", "\nNickname \"" + kana_sjis + "\" not defined.\a\n",
          "\rAccess [ 2/ 2]"},
         "Access [ 1/ 2]\nNickname \"" + kana_utf8 + "\" not defined.\nAccess [ 2/ 2]\n"},
        {"MODEM command error on the progress line",
         {"\rAccess [ 1/ 1]", "MODEM command error.\a\n", "\nBell call false @ `taro'.\a\n"},
         "Access [ 1/ 1]MODEM command error.\n\nBell call false @ `taro'.\n"},
        {"a CR before a line feed makes no empty line",
         {"\rAccess [ 1/ 1]", "\r", "\nBell call break @ `taro'.\a\n"},
         "Access [ 1/ 1]\nBell call break @ `taro'.\n"},
        {"a line ended by the program gets no second end", {"done.\a\n"}, "done.\n"},
        {"controls, DEL and bytes that start no character as \\xHH",
         {"\x1B[31m\t\x7F|\x81 |\xA0|\x80|\xFD|\xEB\r"},
         "\\x1B[31m\\x09\\x7F|\\x81 |\\xA0|\\x80|\\xFD|\\xEB\\x0D\n"},
        {"a pair of code page 932's user-defined area",
         {"a\xF0\x40"
          "b"},
         "a\\xF0\\x40b\n"},
        {"0x5C a backslash, as in a path",
         {"\"C:\\KVD\\names.kvd\" not found.\a\n"},
         "\"C:\\KVD\\names.kvd\" not found.\n"},
        {"a lead byte split between two writes",
         {"\nNickname \"\x83", "\x41\" not defined.\a\n"},
         "\nNickname \"\xE3\x82\xA2\" not defined.\n"},
        // The seed's text reads a lead byte and the byte after it as one character.
        {"a lead byte and the line end it takes, as the nickname of a Windows-1252 Zo\\xEB",
         {"\nNickname \"Zo\xEB\n\" not defined.\a\n"},
         "\nNickname \"Zo\\xEB\\x0A\" not defined.\n"},
        {"a lead byte whose next write starts with a control", {"x\x83", "\n"}, "x\\x83\\x0A\n"},
        {"a lead byte left at the end of the run", {"x\x83"}, "x\\x83\n"},
        {"half-width katakana and kanji",
         {"\xB1\xDD \x8A\xBF"},
         "\xEF\xBD\xB1\xEF\xBE\x9D \xE6\xBC\xA2\n"},
    };
    for (const form_case& c : cases) {
        EXPECT_EQ(shown(console_form::lines, "UTF-8", c.pieces), c.expected) << c.what;
    }
}

// Standard error writes into the same pipe or file: every write ends its line at once, so a
// report line written after the progress line stands on a line of its own.
TEST(ConsoleText, LinesSharedWithStandardErrorEndAtOnce) {
    console_text text;
    ASSERT_TRUE(text.open(console_form::shared_lines, "UTF-8"));
    std::string out;
    const std::string progress = "\rAccess [ 1/ 2]";
    text.convert(progress.data(), progress.size(), out);
    EXPECT_EQ(out, "Access [ 1/ 2]\n");

    const form_case cases[] = {
        {"an error line below its progress line",
         {"\rAccess [ 1/ 2]", "\nNickname \"" + kana_sjis + "\" not defined.\a\n",
          "\rAccess [ 2/ 2]"},
         "Access [ 1/ 2]\nNickname \"" + kana_utf8 + "\" not defined.\nAccess [ 2/ 2]\n"},
        {"MODEM command error below the progress line",
         {"\rAccess [ 1/ 1]", "MODEM command error.\a\n", "\nBell call false @ `taro'.\a\n"},
         "Access [ 1/ 1]\nMODEM command error.\n\nBell call false @ `taro'.\n"},
    };
    for (const form_case& c : cases) {
        EXPECT_EQ(shown(console_form::shared_lines, "UTF-8", c.pieces), c.expected) << c.what;
    }
}

TEST(ConsoleText, ATerminalKeepsCrAndBel) {
    const form_case cases[] = {
        {"progress rewritten, error line rings",
         {"Kelvadin  Ver.1.00\n", "\n", "\rAccess [ 1/ 2]",
          "\nNickname \"" + kana_sjis + "\" not defined.\a\n", "\rAccess [ 2/ 2]",
          "MODEM command error.\a\n"},
         "Kelvadin  Ver.1.00\n\n\rAccess [ 1/ 2]\nNickname \"" + kana_utf8 +
             "\" not defined.\a\n\rAccess [ 2/ 2]MODEM command error.\a\n"},
        {"bytes that are not text as \\xHH", {"\x1B[2J\x81\r"}, "\\x1B[2J\\x81\\x0D"},
    };
    for (const form_case& c : cases) {
        EXPECT_EQ(shown(console_form::terminal, "UTF-8", c.pieces), c.expected) << c.what;
    }
}

TEST(ConsoleText, DosFormKeepsEveryByte) {
    const writes pieces = {"Kelvadin  Ver.1.00\n\n", "\rAccess [ 1/ 1]",
                           "\nNickname \"" + kana_sjis + "\x1B\x7F\x81\" not defined.\a\n",
                           "\rAccess [ 2/ 2]\x83"};
    std::string all;
    for (const std::string& piece : pieces) {
        all += piece;
    }
    EXPECT_EQ(shown(console_form::dos, "", pieces), all);
}

TEST(ConsoleText, UnshowableCharactersBecomeQuestionMarks) {
    EXPECT_EQ(shown(console_form::lines, "ANSI_X3.4-1968", {"Bell \x82\xA0!"}), "Bell ?!\n");
}

TEST(ConsoleText, WithoutAConversionTheBytesStayAsWritten) {
    console_text text;
    EXPECT_FALSE(text.open(console_form::lines, "NO-SUCH-CHARSET-KVD"));
    EXPECT_EQ(text.form(), console_form::dos);
    std::string out;
    const std::string bytes = "\r\x82\xA0\a";
    text.convert(bytes.data(), bytes.size(), out);
    text.finish(out);
    EXPECT_EQ(out, bytes);
}

TEST(ConsoleFormFor, SettingStreamAndLocale) {
    constexpr console_stream terminal = console_stream::terminal;
    constexpr console_stream own = console_stream::own;
    constexpr console_stream shared = console_stream::shared;
    struct {
        const char* setting;
        console_stream stream;
        const char* codeset;
        bool accepted;
        console_form form;
    } const cases[] = {
        {nullptr, own, "UTF-8", true, console_form::lines},
        {nullptr, shared, "UTF-8", true, console_form::shared_lines},
        {nullptr, terminal, "UTF-8", true, console_form::terminal},
        {"", terminal, "EUC-JP", true, console_form::terminal},
        {"dos", own, "UTF-8", true, console_form::dos},
        {"dos", shared, "UTF-8", true, console_form::dos},
        {"dos", terminal, "UTF-8", true, console_form::dos},
        {nullptr, terminal, "SHIFT_JIS", true, console_form::dos},
        {"", shared, "CP932", true, console_form::dos},
        {"DOS", terminal, "UTF-8", false, console_form::lines},
        {"bogus", own, "UTF-8", false, console_form::lines},
        {"dos ", own, "SHIFT_JIS", false, console_form::lines},
    };
    for (const auto& c : cases) {
        const std::string what = std::string(c.setting != nullptr ? c.setting : "(unset)") + " " +
                                 std::to_string(static_cast<int>(c.stream)) + " " + c.codeset;
        console_form form = console_form::lines;
        EXPECT_EQ(console_form_for(c.setting, c.stream, c.codeset, form), c.accepted) << what;
        EXPECT_EQ(form, c.form) << what;
    }
}

TEST(CodesetIsShiftJis, NamesOfShiftJis) {
    for (const char* yes : {"SHIFT_JIS", "Shift_JIS", "SJIS", "CP932", "WINDOWS-31J"}) {
        EXPECT_TRUE(codeset_is_shift_jis(yes)) << yes;
    }
    for (const char* no : {"UTF-8", "EUC-JP", "ANSI_X3.4-1968", "ISO-8859-1", ""}) {
        EXPECT_FALSE(codeset_is_shift_jis(no)) << no;
    }
}

} // namespace
