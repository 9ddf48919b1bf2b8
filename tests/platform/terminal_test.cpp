// The terminal's key-at-a-time mode on a pty standing in for standard input: set while
// active, keys read without waiting, the saved settings back on restore, and nothing done
// when standard input is not a terminal.
#include "platform/terminal.h"

#include "line/pty_pair.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <string>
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

TEST(terminal, key_mode_while_active_and_settings_back_after) {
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

TEST(terminal, standard_input_that_is_not_a_terminal_is_left_alone) {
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
