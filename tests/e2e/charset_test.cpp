// Character sets end to end: data files written in UTF-8 (KVDCHARSET), the command-line
// message in the locale's character set, and what the program and kvd-check write in each.
#include "e2e/program_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// A complete set of data files in UTF-8, as a Linux editor writes them: a BOM, LF line ends,
// kana in file names, and the characters CP932 has where Shift-JIS proper has none.
const std::string bom = "\xEF\xBB\xBF";
const std::vector<std::pair<std::string, std::string>> utf8_files = {
    {"staff.grp", bom + "; グループ\n山田\ntaro\n"},
    {"kvd.cfg", bom + "; 設定\nheader=*2*2\ndelay=10\n"},
    {"names.kvd", bom + "山田,辞書.dic,0311,10,ゴゴ３ジ　カイギ～\n"
                        "taro,辞書.dic,0322,10,/r=あいさつ.msg\n"},
    {"辞書.dic", bom + "; 辞書\nア=11 イ=12 オ=15 ゴ=2504 ジ=2304 カ=21 ギ=2204\n"
                       "３=98 　=04 ～=07 ハ=61 ヨ=83 ウ=13 ¥=77\n"},
    {"あいさつ.msg", bom + "オハヨウ¥\nオハヨウ¥\n"},
};

std::string as_shift_jis(const std::string& utf8) {
    std::string text = utf8.substr(0, bom.size()) == bom ? utf8.substr(bom.size()) : utf8;
    std::string crlf;
    for (const char c : text) {
        if (c == '\n') {
            crlf += '\r';
        }
        crlf += c;
    }
    return e2e::convert_text(crlf, "CP932", "UTF-8");
}

class Charset : public ::testing::Test {
  protected:
    // The digit strings keyed after every dial, from the line trace of a run in `where`.
    std::vector<std::string> keyed(const std::string& where, std::vector<std::string> env,
                                   std::vector<std::string> args = {"staff.grp"}) {
        const std::string trace = where + "/trace.txt";
        std::filesystem::remove(trace);
        env.push_back("KVDTRACE=" + trace);
        last = e2e::run_program(KVD_PROGRAM, {std::move(args), std::move(env), where, "", 120});
        std::vector<std::string> out;
        for (const std::string& t : e2e::marked_texts(e2e::read_trace(trace), '=')) {
            if (t.rfind("keyed ", 0) == 0) {
                out.push_back(t);
            }
        }
        return out;
    }
    void write_utf8() {
        for (const auto& [name, text] : utf8_files) {
            utf8.write(name, text);
        }
    }
    void write_shift_jis() {
        for (const auto& [name, text] : utf8_files) {
            sjis.write(e2e::convert_text(name, "CP932", "UTF-8"), as_shift_jis(text));
        }
    }
    e2e::scratch_dir utf8;
    e2e::scratch_dir sjis;
    e2e::program_result last;
};

TEST_F(Charset, Utf8FilesPageWhatTheirShiftJisCopiesPage) {
    write_utf8();
    write_shift_jis();
    const std::vector<std::string> want = keyed(sjis.path(), {});
    EXPECT_EQ(last.status, 0) << last.out;
    ASSERT_EQ(want.size(), 2u) << last.out;
    EXPECT_EQ(want[0], "keyed *2*225042504982304042112220407##");
    EXPECT_EQ(want[1], "keyed *2*21561831377##");

    EXPECT_EQ(keyed(utf8.path(), {"KVDCHARSET=UTF-8"}), want);
    EXPECT_EQ(last.status, 0) << last.out << last.err;
    EXPECT_EQ(last.err.find("KVDCHARSET"), std::string::npos) << last.err;
    // Any name iconv knows.
    EXPECT_EQ(keyed(utf8.path(), {"KVDCHARSET=utf8"}), want);

    // Undeclared, the same UTF-8 files are read as Shift-JIS, as the DOS program reads them:
    // the byte order mark before "; " makes the comment of kvd.cfg a setting.
    EXPECT_EQ(keyed(utf8.path(), {}), std::vector<std::string>{});
    EXPECT_EQ(last.out, e2e::banner + "\"kvd.cfg\" error in line 1.\a\n");
}

// A character that code page 932 does not have: the file reads as broken at its line, with
// the message of that kind of file, and standard error names the file, line and character.
TEST_F(Charset, CharacterWithoutShiftJisFormBreaksItsFile) {
    struct bad_case {
        const char* file;
        std::string text;
        std::string console; // the console's line for it
        int status;
        std::string where; // on standard error
        std::string what;
        const char* charset = "UTF-8";
    };
    const std::string dic = e2e::convert_text("辞書.dic", "CP932", "UTF-8");
    const std::string msg = e2e::convert_text("あいさつ.msg", "CP932", "UTF-8");
    const bad_case cases[] = {
        {"staff.grp", "山田\ntaro €\n", "\"staff.grp\" broken.\a\n", 1, "\"staff.grp\" line 2",
         "\"€\" (U+20AC) has no Shift-JIS form"},
        {"kvd.cfg", "delay=10\n\n; €uro\n", "\"kvd.cfg\" broken.\a\n", 1, "\"kvd.cfg\" line 3",
         "U+20AC"},
        {"辞書.dic", "ア=11\nイ=12 €=99\n", "\n\"" + dic + "\" broken.\a\n", 2, "line 2", "U+20AC"},
        {"あいさつ.msg", "オハヨウ\n€\nオハヨウ\n", "\n\"" + msg + "\" broken.\a\n", 2, "line 2",
         "U+20AC"},
        // Bytes that are not text of the declared set break the file the same way.
        {"staff.grp", "山田\n\xFF\n", "\"staff.grp\" broken.\a\n", 1, "\"staff.grp\" line 2",
         "byte 0xFF is not UTF-8"},
        // A set iconv does not know: no file can be read.
        {"staff.grp", "山田\n", "\"staff.grp\" broken.\a\n", 1, "\"staff.grp\" line 1",
         "names no character set", "NO-SUCH-SET"},
    };
    for (const bad_case& c : cases) {
        write_utf8();
        utf8.write(c.file, c.text);
        keyed(utf8.path(), {std::string("KVDCHARSET=") + c.charset});
        EXPECT_NE(last.out.find(c.console), std::string::npos) << c.file << "\n" << last.out;
        EXPECT_EQ(last.status, c.status) << c.file;
        EXPECT_NE(last.err.find(c.where), std::string::npos) << c.file << "\n" << last.err;
        EXPECT_NE(last.err.find(c.what), std::string::npos) << c.file << "\n" << last.err;
    }
}

// The command-line message is in the locale's character set: converted from UTF-8 under a
// UTF-8 locale, its bytes unchanged under the C locale.
TEST_F(Charset, CommandLineMessageFromTheLocale) {
    write_shift_jis();
    const std::string kana = "ゴゴ３ジ";
    const std::vector<std::string> want = {"keyed *2*225042504982304##",
                                           "keyed *2*225042504982304##"};
    EXPECT_EQ(keyed(sjis.path(), {"LC_ALL=C.UTF-8"}, {"staff.grp", kana}), want) << last.out;
    EXPECT_EQ(
        keyed(sjis.path(), {"LC_ALL=C"}, {"staff.grp", e2e::convert_text(kana, "CP932", "UTF-8")}),
        want)
        << last.out;
    EXPECT_EQ(keyed(sjis.path(), {"LC_ALL=C.UTF-8"}, {"staff.grp", "ゴ€"}),
              std::vector<std::string>{});
    EXPECT_EQ(last.status, 1);
    EXPECT_NE(last.err.find("U+20AC"), std::string::npos) << last.err;
}

} // namespace

namespace {

// Our own output (kvd-check's listing, the dry run's report) is written in the locale's
// character set into pipes and files too: UTF-8 under a UTF-8 locale and under the C locale,
// Shift-JIS under a Shift-JIS one, which Debian does not ship: the test builds one.
class OutputCharset : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string cmd = "localedef -i ja_JP -f WINDOWS-31J " + locales.path() +
                                "/ja_JP.windows31j >/dev/null 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << "localedef (package locales) is needed";
        dir.write("g.grp", e2e::convert_text("山田\r\ntaro\r\n", "CP932", "UTF-8"));
        dir.write("names.kvd", "taro,*,0311,12,1\\2\r\n");
    }
    std::vector<std::string> shift_jis_locale() const {
        return {"LOCPATH=" + locales.path(), "LC_ALL=ja_JP.WINDOWS-31J"};
    }
    e2e::scratch_dir locales;
    e2e::scratch_dir dir;
};

TEST_F(OutputCharset, OursInTheLocalesCharacterSetTheConsoleInShiftJis) {
    const std::string examples = std::string(KVD_SOURCE_DIR) + "/examples";
    const std::string listed = "  message おはよう　ございます\n";
    const std::string reported = "\"ｵﾊﾖｳ ｺﾞｻﾞｲﾏｽ\"";
    const std::string not_defined =
        e2e::convert_text("\nNickname \"山田\" not defined.\a\n", "CP932", "UTF-8");
    struct locale_case {
        const char* what;
        std::vector<std::string> env;
        const char* to; // the character set our output is in
    };
    const locale_case cases[] = {
        {"UTF-8 locale", {"LC_ALL=C.UTF-8"}, "UTF-8"},
        {"C locale", {"LC_ALL=C"}, "UTF-8"},
        {"no locale", {}, "UTF-8"},
        {"Shift-JIS locale", shift_jis_locale(), "CP932"},
    };
    for (const locale_case& c : cases) {
        const e2e::program_result check =
            e2e::run_program(KVD_CHECKER, {{"staff.grp"}, c.env, examples, "", 60});
        EXPECT_NE(check.out.find(e2e::convert_text(listed, c.to, "UTF-8")), std::string::npos)
            << c.what << "\n"
            << check.out;
        const e2e::program_result run =
            e2e::run_program(KVD_PROGRAM, {{"staff.grp"}, c.env, examples, "", 60});
        EXPECT_NE(run.err.find(e2e::convert_text(reported, c.to, "UTF-8")), std::string::npos)
            << c.what << "\n"
            << run.err;

        // The console keeps the program's Shift-JIS bytes.
        const e2e::program_result console =
            e2e::run_program(KVD_PROGRAM, {{"g.grp"}, c.env, dir.path(), "", 60});
        EXPECT_NE(console.out.find(not_defined), std::string::npos) << c.what;
        // 0x5C is the yen sign in our output, as on the pager and the PC-9800's screen.
        const e2e::program_result yen =
            e2e::run_program(KVD_CHECKER, {{"g.grp"}, c.env, dir.path(), "", 60});
        EXPECT_NE(
            yen.out.find(c.to == std::string("UTF-8") ? "  message 1¥2\n" : "  message 1\\2\n"),
            std::string::npos)
            << c.what << "\n"
            << yen.out;
    }
}

} // namespace
