// Bytes of the data files that are not text, end to end: a Windows-1252 group and directory
// with "Zoë" (0xEB, a Shift-JIS lead byte, before the line's CR), ESC, BEL and DEL in
// nicknames, a number and a message. Under a UTF-8 locale and under C, the report on standard
// error, its summary, the page and kvd-check's listing decode strictly as UTF-8, hold no
// control byte but their line feeds, keep each summary row on one line, and show every such
// byte as \xHH where it was; the live phase beside the progress line takes its escapes off the
// terminal again.
#include "e2e/program_run.h"
#include "e2e/strict_utf8.h"
#include "e2e/terminal_screen.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using strings = std::vector<std::string>;

// A nickname of the group and what it is shown as wherever it appears.
struct nickname_bytes {
    std::string file;
    std::string shown;
};

const nickname_bytes zoe{"Zo\xEB", "Zo\\xEB"};
const nickname_bytes colour{"esc\x1B[31m", "esc\\x1B[31m"};
const nickname_bytes bell{"bel\x07", "bel\\x07"};
const nickname_bytes del{"del\x7F", "del\\x7F"};
const std::vector<nickname_bytes> group = {zoe, colour, bell, del};

// bel's number ends in BEL (the modem refuses it); del's message holds DEL (no translation).
const std::string bell_number_shown = "0311110003\\x07";
const std::string del_message_shown = "12\\x7F34";

const std::vector<std::pair<std::string, std::string>> files = {
    {"kvd.cfg", "header=*2*2\r\nfooter=##\r\ndelay=10\r\n"},
    {"g.grp", zoe.file + "\r\n" + colour.file + "\r\n" + bell.file + "\r\n" + del.file + "\r\n"},
    {"names.kvd", zoe.file + ",*,0311110001,10,1234\r\n" + colour.file +
                      ",*,0311110002,10,1234\r\n" + bell.file + ",*,0311110003\x07,10,1234\r\n" +
                      del.file + ",*,0311110004,10,12\x7F" + "34\r\n"},
};

const strings locales = {"LANG=C.UTF-8", "LANG=C"};

// The lines of `text`, each without its line feed.
strings lines_of(const std::string& text) {
    strings out;
    std::size_t from = 0;
    while (from < text.size()) {
        const std::size_t end = text.find('\n', from);
        out.push_back(text.substr(from, end == std::string::npos ? end : end - from));
        from = end == std::string::npos ? text.size() : end + 1;
    }
    return out;
}

// `text` is UTF-8 throughout and holds no control byte but line feeds.
void expect_clean_text(const std::string& text, const std::string& what) {
    const std::size_t bad = e2e::utf8_error_at(text);
    EXPECT_EQ(bad, std::string::npos) << what << ": no UTF-8 at byte " << bad << "\n" << text;
    const std::size_t control = e2e::raw_control_at(text);
    EXPECT_EQ(control, std::string::npos) << what << ": raw control byte at " << control << "\n"
                                          << text;
}

void expect_holds(const std::string& text, const strings& shown, const std::string& what) {
    for (const std::string& s : shown) {
        EXPECT_NE(text.find(s), std::string::npos) << what << ": " << s << "\n" << text;
    }
}

// The summary's rows, from its header line to the totals: one line for each nickname of the
// group, in its order, its index first and its nickname in it.
void expect_one_line_rows(const std::string& report, const std::string& what) {
    const strings lines = lines_of(report);
    std::size_t header = 0;
    while (header < lines.size() && lines[header].rfind("#  nickname", 0) != 0) {
        ++header;
    }
    const std::size_t totals = header + 1 + group.size();
    ASSERT_LT(totals, lines.size()) << what << ": no summary of " << group.size() << " rows\n"
                                    << report;
    for (std::size_t k = 0; k < group.size(); ++k) {
        const std::string& row = lines[header + 1 + k];
        EXPECT_EQ(row.rfind(std::to_string(k + 1) + "  ", 0), 0u) << what << ": " << row;
        EXPECT_NE(row.find(group[k].shown), std::string::npos) << what << ": " << row;
    }
    EXPECT_EQ(lines[totals].rfind(std::to_string(group.size()) + " nicknames", 0), 0u)
        << what << ": the totals follow the last row\n"
        << report;
}

// Every byte a run of kelvadin in `cwd` writes on a terminal that is both its standard output
// and its standard error.
std::string run_on_terminal(const strings& args, const strings& env, const std::string& cwd) {
    constexpr int read_timeout_ms = 30'000;
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        return {};
    }
    const std::string slave = ptsname(master);
    const pid_t pid = fork();
    if (pid == 0) {
        const int tty = open(slave.c_str(), O_RDWR | O_NOCTTY);
        termios mode{};
        tcgetattr(tty, &mode);
        cfmakeraw(&mode);
        tcsetattr(tty, TCSANOW, &mode);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(tty, STDOUT_FILENO);
        dup2(tty, STDERR_FILENO);
        close(tty);
        close(null);
        close(master);
        if (chdir(cwd.c_str()) != 0) {
            _exit(126);
        }
        strings argv_s{KVD_PROGRAM};
        argv_s.insert(argv_s.end(), args.begin(), args.end());
        strings env_s = e2e::console_env(env, true);
        std::vector<char*> argv = e2e::detail::c_strings(argv_s);
        std::vector<char*> envp = e2e::detail::c_strings(env_s);
        execve(KVD_PROGRAM, argv.data(), envp.data());
        _exit(127);
    }
    std::string got;
    char buf[4096];
    for (pollfd p{master, POLLIN, 0}; poll(&p, 1, read_timeout_ms) > 0;) {
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) {
            break; // EIO once the program has closed the terminal
        }
        got.append(buf, static_cast<std::size_t>(n));
    }
    waitpid(pid, nullptr, 0);
    close(master);
    return got;
}

class Bytes : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const auto& [name, bytes] : files) {
            dir.write(name, bytes);
        }
    }
    e2e::scratch_dir dir;
};

TEST_F(Bytes, ReportSummaryAndPageShowEveryByteThatIsNotTextAsItsEscape) {
    for (const std::string& locale : locales) {
        const std::string page = dir / "page.html";
        std::filesystem::remove(page);
        const e2e::program_result r = e2e::run_program(
            KVD_PROGRAM, {{"g.grp"}, {locale, "KVDREPORT=" + page}, dir.path(), "", 120});
        EXPECT_EQ(r.status, 2) << locale << "\n" << r.err;

        expect_clean_text(r.err, locale + " report");
        expect_holds(r.err, {zoe.shown, colour.shown, bell.shown, del.shown, bell_number_shown},
                     locale + " report");
        expect_one_line_rows(r.err, locale + " summary");

        const std::string html = e2e::read_file(page);
        ASSERT_FALSE(html.empty()) << locale << ": no page\n" << r.err;
        expect_clean_text(html, locale + " page");
        expect_holds(html, {zoe.shown, colour.shown, bell.shown, del.shown, bell_number_shown},
                     locale + " page");
    }
}

TEST_F(Bytes, KvdCheckListingShowsEveryByteThatIsNotTextAsItsEscape) {
    for (const std::string& locale : locales) {
        const e2e::program_result r =
            e2e::run_program(KVD_CHECKER, {{"g.grp"}, {locale}, dir.path(), "", 120, false});
        EXPECT_EQ(r.status, 2) << locale << "\n" << r.out;
        expect_clean_text(r.out, locale + " listing");
        expect_clean_text(r.err, locale + " kvd-check's standard error");
        expect_holds(r.out,
                     {"] " + zoe.shown, "] " + colour.shown, "] " + bell.shown, "] " + del.shown,
                      "number " + bell_number_shown, "message " + del_message_shown},
                     locale + " listing");
        expect_one_line_rows(r.out, locale + " listing's summary");
    }
}

} // namespace

// The live phase names the nickname as the report does, escapes and all, and goes back over
// every column it took: the progress line stands alone on the screen in the end.
TEST_F(Bytes, LivePhaseTakesItsEscapesOffTheTerminal) {
    dir.write("g.grp", colour.file + "\r\n");
    const std::string shown = run_on_terminal({"g.grp"}, {"LANG=C.UTF-8"}, dir.path());
    EXPECT_NE(shown.find("  " + colour.shown + ": waiting for the centre"), std::string::npos)
        << shown;
    // Backspaces, blanks and the console's CR are the only controls on purpose: no ESC.
    EXPECT_EQ(shown.find('\x1B'), std::string::npos) << shown;
    const strings screen = e2e::screen_of(shown);
    bool progress = false;
    for (const std::string& line : screen) {
        if (line.rfind("Access [", 0) == 0) {
            EXPECT_EQ(line, "Access [ 1/ 1]") << shown;
            progress = true;
        }
    }
    EXPECT_TRUE(progress) << shown;
}
