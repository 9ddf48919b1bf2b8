// The console through a pipe or into a file: in the locale's character set by default (UTF-8
// under the C locale too), as plain lines with no CR and no BEL (beside the report in one pipe,
// each progress line alone), bytes that are not text as \xHH; with KVDCONSOLE=dos, or under a
// Shift-JIS locale, the DOS program's bytes exactly; any other KVDCONSOLE refused at start-up.
#include "e2e/program_run.h"
#include "e2e/session_run.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

using e2e::banner;
using e2e::strings;

// A katakana nickname the directory lacks, so that an error line names it, then one paged.
const std::string kana_sjis = "\x83\x41\x83\x43";
const std::string kana_utf8 = "アイ";

class ConsoleLocale : public ::testing::Test {
  protected:
    void SetUp() override {
        dir.write("g.grp", kana_sjis + "\r\ntaro\r\n");
        dir.write("one.grp", "taro\r\n");
        // ESC and DEL in a nickname: bytes that are not text.
        dir.write("esc.grp", "t\x1B[31m\x7F\r\n");
        dir.write("names.kvd", "taro,*,123,10,1122\r\n");
    }
    // A run with standard output into a pipe, the console's form left to the environment.
    e2e::program_result run(const strings& args, const strings& env) const {
        e2e::program_options options{args, env, dir.path(), "", timeout_s};
        options.dos_console = false;
        return e2e::run_program(KVD_PROGRAM, options);
    }
    // A Shift-JIS locale, which Debian does not ship: built for the test.
    strings shift_jis_locale() const {
        const std::string cmd = "localedef -i ja_JP -f WINDOWS-31J " + locales.path() +
                                "/ja_JP.windows31j >/dev/null 2>&1";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << "localedef (package locales) is needed";
        return {"LOCPATH=" + locales.path(), "LC_ALL=ja_JP.WINDOWS-31J"};
    }

    static constexpr int timeout_s = 60;
    e2e::scratch_dir dir;
    e2e::scratch_dir locales;
};

// What the DOS program writes for g.grp, the golden bytes of the console.
const std::string dos_bytes =
    banner + "\rAccess [ 1/ 2]\nNickname \"" + kana_sjis + "\" not defined.\a\n\rAccess [ 2/ 2]";
// The same as plain UTF-8 lines.
const std::string utf8_lines =
    banner + "Access [ 1/ 2]\nNickname \"" + kana_utf8 + "\" not defined.\nAccess [ 2/ 2]\n";

TEST_F(ConsoleLocale, ThroughAPipeInTheLocalesCharacterSetOrTheDosBytes) {
    struct {
        const char* what;
        strings args;
        strings env;
        std::string out;
    } const cases[] = {
        {"UTF-8 locale", {"g.grp"}, {"LANG=C.UTF-8"}, utf8_lines},
        {"C locale", {"g.grp"}, {"LANG=C"}, utf8_lines},
        {"POSIX locale over a UTF-8 LANG", {"g.grp"}, {"LANG=C.UTF-8", "LC_ALL=POSIX"}, utf8_lines},
        {"no locale at all", {"g.grp"}, {}, utf8_lines},
        {"KVDCONSOLE empty", {"g.grp"}, {"LANG=C.UTF-8", "KVDCONSOLE="}, utf8_lines},
        {"KVDCONSOLE=dos", {"g.grp"}, {"LANG=C.UTF-8", "KVDCONSOLE=dos"}, dos_bytes},
        {"Shift-JIS locale", {"g.grp"}, shift_jis_locale(), dos_bytes},
        {"MODEM command error on its progress line",
         {"one.grp"},
         {"LANG=C.UTF-8", "KVDSIM=modem=dead"},
         banner + "Access [ 1/ 1]MODEM command error.\n\nBell call false @ `taro'.\n"},
        {"bytes that are not text",
         {"esc.grp"},
         {"LANG=C.UTF-8"},
         banner + "Access [ 1/ 1]\nNickname \"t\\x1B[31m\\x7F\" not defined.\n"},
    };
    for (const auto& c : cases) {
        const e2e::program_result r = run(c.args, c.env);
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(r.status, 2) << c.what;
    }
}

// The pipe of a shell, as a user reads a log: a strict decoder takes every byte.
TEST_F(ConsoleLocale, AStrictUtf8DecoderTakesThePipe) {
    const std::string command =
        std::string("'") + KVD_PROGRAM + "' g.grp 2>/dev/null | iconv -f UTF-8 -t UTF-8 > decoded";
    for (const char* locale : {"LANG=C.UTF-8", "LANG=C"}) {
        e2e::program_options options{
            {"-c", command}, {locale, "PATH=/usr/bin:/bin"}, dir.path(), "", timeout_s};
        options.dos_console = false;
        const e2e::program_result r = e2e::run_program("/bin/sh", options);
        EXPECT_EQ(r.status, 0) << locale << "\n" << r.err;
        EXPECT_EQ(e2e::read_file(dir / "decoded"), utf8_lines) << locale;
    }
}

// Both streams into one pipe (2>&1 | less): the progress line ends at once, so the report's
// lines that follow it stand on lines of their own.
TEST_F(ConsoleLocale, BesideTheReportInOnePipeEachProgressLineStandsAlone) {
    const std::string command = std::string("'") + KVD_PROGRAM + "' g.grp 2>&1";
    e2e::program_options options{{"-c", command}, {"LANG=C.UTF-8"}, dir.path(), "", timeout_s};
    options.dos_console = false;
    const e2e::program_result r = e2e::run_program("/bin/sh", options);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(
        r.out.starts_with(banner + "Access [ 1/ 2]\nNickname \"" + kana_utf8 + "\" not defined.\n"))
        << r.out;
    std::istringstream lines(r.out);
    int progress_lines = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("Access [") != std::string::npos) {
            ++progress_lines;
            EXPECT_EQ(line, "Access [ " + std::to_string(progress_lines) + "/ 2]") << r.out;
        }
    }
    EXPECT_EQ(progress_lines, 2) << r.out;
    EXPECT_TRUE(r.out.ends_with("\n") && r.out.find('\r') == std::string::npos) << r.out;
}

TEST_F(ConsoleLocale, IntoAFileAsPlainLines) {
    e2e::program_run into_file(dir, {"g.grp"}, {"LANG=C.UTF-8"}, "", false, false, false);
    const e2e::run_result r = into_file.finish(timeout_s);
    EXPECT_EQ(r.out, utf8_lines);
    EXPECT_EQ(r.status, 2);
}

TEST_F(ConsoleLocale, AnUnknownFormIsRefusedAtStartUp) {
    for (const char* value : {"bogus", "DOS", "utf-8"}) {
        const e2e::program_result r =
            run({"g.grp"}, {"LANG=C.UTF-8", std::string("KVDCONSOLE=") + value});
        EXPECT_EQ(r.status, 1) << value;
        EXPECT_EQ(r.out, "") << value;
        EXPECT_EQ(r.err, std::string("KVDCONSOLE: `") + value +
                             "' is not a console form; \"dos\" keeps the DOS program's bytes "
                             "(Shift-JIS, CR, BEL), unset or empty the locale's character set.\n")
            << value;
    }
}

} // namespace
