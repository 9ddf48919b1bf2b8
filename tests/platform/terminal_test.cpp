// The terminal's key-at-a-time mode on a pty standing in for standard input: set while
// active, keys read without waiting, the saved settings back on restore (after a crash too),
// and nothing done when standard input is not a terminal.
#include "platform/terminal.h"

#include "platform/break_signals.h"

#include "line/pty_pair.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Puts `fd` on standard input for the test's scope.
class stdin_as {
  public:
    explicit stdin_as(int fd) : saved_(::dup(STDIN_FILENO)) { ::dup2(fd, STDIN_FILENO); }
    ~stdin_as() {
        ::dup2(saved_, STDIN_FILENO);
        ::close(saved_);
    }
    stdin_as(const stdin_as&) = delete;
    stdin_as& operator=(const stdin_as&) = delete;

  private:
    int saved_;
};

TEST(Terminal, KeyModeWhileActiveAndSettingsBackAfter) {
    pty_pair pty;
    ASSERT_TRUE(pty.ok());
    const int slave = ::open(pty.slave_path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    termios before{};
    ASSERT_EQ(::tcgetattr(slave, &before), 0);
    ASSERT_NE(before.c_lflag & ICANON, 0u);
    {
        stdin_as in(slave);
        ASSERT_TRUE(terminal_setup());
        EXPECT_TRUE(terminal_active());
        termios t{};
        ASSERT_EQ(::tcgetattr(slave, &t), 0);
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);
        EXPECT_NE(t.c_lflag & ISIG, 0u); // Ctrl-C still raises SIGINT
        EXPECT_EQ(t.c_cc[VMIN], 0);

        std::uint8_t keys[8];
        EXPECT_EQ(terminal_read_keys(keys, sizeof keys), 0u); // nothing typed: no wait
        ASSERT_EQ(::write(pty.master,
                          "\x1b"
                          "a",
                          2),
                  2);
        ::usleep(20000);
        ASSERT_EQ(terminal_read_keys(keys, sizeof keys), 2u);
        EXPECT_EQ(keys[0], 0x1B);
        EXPECT_EQ(keys[1], 'a');
        EXPECT_EQ(pty.read_master(1, 50), ""); // no echo

        terminal_suspend();
        EXPECT_FALSE(terminal_active());
        terminal_resume();
        EXPECT_TRUE(terminal_active());
        // Continued after a stop it could not catch, the program may find the shell's modes.
        ASSERT_EQ(::tcsetattr(slave, TCSANOW, &before), 0);
        terminal_resume();
        ASSERT_EQ(::tcgetattr(slave, &t), 0);
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);

        terminal_restore();
        terminal_restore();
        EXPECT_FALSE(terminal_active());
        EXPECT_EQ(terminal_read_keys(keys, sizeof keys), 0u);
    }
    termios after{};
    ASSERT_EQ(::tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(std::memcmp(after.c_cc, before.c_cc, sizeof after.c_cc), 0);
    ::close(slave);
}

// Moves the terminal's foreground to `group`, as a job-control shell does (SIGTTOU ignored,
// so that a background caller may do it too).
bool give_foreground_to(pid_t group) {
    ::signal(SIGTTOU, SIG_IGN);
    const bool done = ::tcsetpgrp(STDIN_FILENO, group) == 0;
    ::signal(SIGTTOU, SIG_DFL);
    return done;
}

// Ctrl-Z, bg (another group in the foreground), fg: the terminal is left alone in the
// background, where changing it would stop the program, and taken again in the foreground.
int stop_bg_fg(pid_t other) {
    terminal_suspend();
    if (!give_foreground_to(other)) {
        return 10;
    }
    terminal_resume();
    if (terminal_active()) {
        return 11;
    }
    give_foreground_to(::getpgrp());
    terminal_resume();
    termios t{};
    if (!terminal_active() || ::tcgetattr(STDIN_FILENO, &t) != 0 || (t.c_lflag & ICANON) != 0) {
        return 12;
    }
    return 0;
}

// Ending in the background (continued with bg after a stop it could not catch): the
// settings are put back without the program being stopped for it.
int restore_in_background(pid_t other) {
    if (!give_foreground_to(other)) {
        return 10;
    }
    terminal_restore();
    termios t{};
    if (terminal_active() || ::tcgetattr(STDIN_FILENO, &t) != 0 || (t.c_lflag & ICANON) == 0) {
        return 11;
    }
    return 0;
}

// In a child that leads a session with the pty as its controlling terminal, in key mode,
// with a second process group beside it: the result of `body`.
int session_child(const std::string& slave_path, int (*body)(pid_t other)) {
    if (::setsid() < 0) {
        return 1;
    }
    const int tty = ::open(slave_path.c_str(), O_RDWR); // becomes the controlling terminal
    if (tty < 0 || ::dup2(tty, STDIN_FILENO) < 0 || !terminal_setup()) {
        return 2;
    }
    const pid_t other = ::fork();
    if (other == 0) {
        ::setpgid(0, 0);
        ::pause();
        ::_exit(0);
    }
    ::setpgid(other, other);
    const int result = body(other);
    terminal_restore();
    ::kill(other, SIGKILL);
    ::waitpid(other, nullptr, 0);
    return result;
}

TEST(Terminal, JobControlInTheBackground) {
    const struct {
        const char* what;
        int (*body)(pid_t);
    } cases[] = {{"stopped, continued in the background, then in the foreground", stop_bg_fg},
                 {"restored in the background", restore_in_background}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        pty_pair pty;
        ASSERT_TRUE(pty.ok());
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::_exit(session_child(pty.slave_path, c.body));
        }
        int status = 0;
        ::waitpid(pid, &status, WUNTRACED);
        if (WIFSTOPPED(status)) {
            const int stop_signal = WSTOPSIG(status);
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ADD_FAILURE() << "the child was stopped by signal " << stop_signal;
            continue;
        }
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

// A program that faults in the key mode: the crash handler puts the terminal back before the
// fault's default action ends it.
TEST(Terminal, SettingsBackAfterACrash) {
    pty_pair pty;
    ASSERT_TRUE(pty.ok());
    const int slave = ::open(pty.slave_path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    termios before{};
    ASSERT_EQ(::tcgetattr(slave, &before), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(slave, STDIN_FILENO);
        if (!terminal_setup()) {
            ::_exit(10);
        }
        break_signals_install();
        volatile int* volatile nowhere = nullptr;
        *nowhere = 1;
        ::_exit(11);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << status;
    termios after{};
    ASSERT_EQ(::tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(std::memcmp(after.c_cc, before.c_cc, sizeof after.c_cc), 0);
    ::close(slave);
}

TEST(Terminal, StandardInputThatIsNotATerminalIsLeftAlone) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    {
        stdin_as in(p[0]);
        EXPECT_FALSE(terminal_setup());
        EXPECT_FALSE(terminal_active());
    }
    ::close(p[0]);
    ::close(p[1]);
}

} // namespace
