// The program on a terminal: console text converted from Shift-JIS to the locale's character
// set with its CR and BEL (the DOS program's bytes with KVDCONSOLE=dos), and a key typed on the
// terminal reaching the Escape poll, with the terminal's settings back afterwards.
#include "e2e/program_run.h"
#include "e2e/session_run.h"
#include "e2e/terminal_screen.h"
#include "line/pty_pair.h"
#include "line/tcp_listener.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/socket.h>
#include <termios.h>
#include <thread>

namespace {

using e2e::program_run;
using e2e::strings;

const std::string banner = "Kelvadin  Ver.1.00\n\n";

class OnATerminal : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(terminal.ok());
        dir.write("one.grp", "taro\r\n");
        // A nickname in Shift-JIS that the directory does not have: its error line shows it.
        dir.write("kana.grp", "\x82\xA0\x82\xA2\r\n");
        dir.write("names.kvd", "taro,*,123,0,1122\r\n");
        watch = ::open(terminal.slave_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(watch, 0);
        // The terminal passes output bytes as they are (no CR before each LF), so the test
        // sees exactly what the program wrote.
        termios t{};
        ASSERT_EQ(::tcgetattr(watch, &t), 0);
        t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        ASSERT_EQ(::tcsetattr(watch, TCSANOW, &t), 0);
        ASSERT_EQ(::tcgetattr(watch, &before), 0);
    }
    void TearDown() override {
        if (watch >= 0) {
            ::close(watch);
        }
    }
    // What the program wrote on the terminal, once it has ended.
    std::string terminal_output() {
        ::close(watch);
        watch = -1;
        return terminal.read_master(1 << 16, 200);
    }

    e2e::scratch_dir dir;
    pty_pair terminal;
    int watch = -1;
    termios before{};
};

// Standard output alone on the terminal: the console in the locale's character set (UTF-8
// under the C locale too) with its CR and BEL, its last line ended at the end of the run; with
// KVDCONSOLE=dos the DOS program's bytes, the last line left as the program left it.
TEST_F(OnATerminal, TheConsoleInTheLocalesCharacterSetKeepsCrAndBel) {
    const std::string not_defined = "\rAccess [ 1/ 1]\nNickname \"";
    struct {
        const char* what;
        const char* group;
        strings env;
        std::string shown;
    } const cases[] = {
        {"UTF-8 locale",
         "kana.grp",
         {"LC_ALL=C.UTF-8"},
         not_defined + "\xE3\x81\x82\xE3\x81\x84\" not defined.\a\n"},
        {"C locale",
         "kana.grp",
         {"LC_ALL=C"},
         not_defined + "\xE3\x81\x82\xE3\x81\x84\" not defined.\a\n"},
        {"KVDCONSOLE=dos",
         "kana.grp",
         {"LC_ALL=C.UTF-8", "KVDCONSOLE=dos"},
         not_defined + "\x82\xA0\x82\xA2\" not defined.\a\n"},
        {"the last progress line ended", "one.grp", {"LC_ALL=C.UTF-8"}, "\rAccess [ 1/ 1]\n"},
        {"KVDCONSOLE=dos: the last progress line as left",
         "one.grp",
         {"LC_ALL=C.UTF-8", "KVDCONSOLE=dos"},
         "\rAccess [ 1/ 1]"},
    };
    for (const auto& c : cases) {
        program_run run(dir, {c.group}, c.env, terminal.slave_path, true, false, false);
        EXPECT_EQ(run.finish(20).status, 2) << c.what;
        EXPECT_EQ(terminal_output(), banner + c.shown) << c.what;
        watch = ::open(terminal.slave_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
}

TEST_F(OnATerminal, EscapeTypedOnTheTerminalBreaksTheRunOff) {
    // Typed before the program looks: the key waits in the terminal for the first poll.
    ASSERT_EQ(::write(terminal.master, "\x1b", 1), 1);
    program_run run(dir, {"one.grp"}, {}, terminal.slave_path);
    const e2e::run_result r = run.finish(20);
    EXPECT_EQ(r.out, banner + "\rAccess [ 1/ 1]\nBell call break @ `taro'.\a\n");
    EXPECT_EQ(r.status, 2);
    termios after{};
    ASSERT_EQ(::tcgetattr(watch, &after), 0);
    EXPECT_TRUE(e2e::same_settings(after, before));
}

// A modem on a TCP line that answers OK to every command line, until the program goes.
void answer_ok(tcp_listener& modem) {
    const int fd = ::accept(modem.fd, nullptr, nullptr);
    if (fd < 0) {
        return;
    }
    char c = 0;
    while (::read(fd, &c, 1) == 1) {
        if (c == '\r' && ::write(fd, "OK\r\n", 4) != 4) {
            break;
        }
    }
    ::close(fd);
}

// Both streams on one terminal: a run that ends on its progress line (a real line, where no
// report follows the calls) gets a line end on standard error, so the prompt starts a line
// of its own; the dry run's report already ends its lines, and nothing is added to them.
TEST_F(OnATerminal, TheRunEndsItsLastLineWhenBothStreamsShareTheTerminal) {
    tcp_listener modem;
    ASSERT_GE(modem.fd, 0);
    std::thread far_end(answer_ok, std::ref(modem));
    {
        program_run run(dir, {"one.grp"}, {"KVDLINE=tcp:" + modem.address()}, terminal.slave_path,
                        true, true);
        const e2e::run_result r = run.finish(60);
        EXPECT_EQ(r.status, 0);
    }
    far_end.join();
    // The report's lines begin on a line of their own and end the last one; the live phase
    // beside the progress line is off the screen again.
    const std::string real = terminal_output();
    const std::vector<std::string> screen = e2e::screen_of(real);
    ASSERT_GE(screen.size(), 4u) << real;
    EXPECT_EQ(screen[2], "Access [ 1/ 1]") << real;
    EXPECT_EQ(screen[3], "kvdline: taro 123 keyed, not confirmed") << real;
    EXPECT_TRUE(real.ends_with("\n1 nickname: 1 keyed, not confirmed\n")) << real;

    // The dry run, with the DOS program's console and with the locale's.
    for (const bool dos_console : {true, false}) {
        watch = ::open(terminal.slave_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        program_run dry(dir, {"one.grp"}, {}, terminal.slave_path, true, true, dos_console);
        // A wait of 0 aborts the simulated modem's dial: not paged.
        EXPECT_EQ(dry.finish(60).status, 2) << dos_console;
        const std::string shown = terminal_output();
        const std::vector<std::string> dry_screen = e2e::screen_of(shown);
        ASSERT_GE(dry_screen.size(), 4u) << shown;
        EXPECT_EQ(dry_screen[2], "Access [ 1/ 1]") << shown;
        EXPECT_TRUE(dry_screen[3].starts_with("kvdsim: taro 123 ")) << shown;
        EXPECT_TRUE(shown.ends_with("\n") && !shown.ends_with("\n\n")) << shown;
    }
}

} // namespace
