// Break requests: the first Ctrl-C, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2 or SIGALRM, or a posted
// request, is a request the keyboard poll takes once; the second signal runs the clean-ups,
// writes the last words and ends the program by it, as SIGPIPE, SIGQUIT and a crash do
// without the words; a SIGHUP or SIGINT found ignored stays ignored.
#include "platform/break_signals.h"

#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

int marker_fd = -1;
void write_marker() {
    (void)::write(marker_fd, "c", 1);
}

constexpr char last_words[] = "w";
const std::string one_cleanup = "c";
const std::string cleanup_and_words = "cw";
constexpr std::array break_signal_table{SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2, SIGALRM};

// In a child: the first signal is a request taken once; the second ends the child.
void child(int sig) {
    break_signals_install();
    break_signals_set_last_words(last_words);
    break_signals_add_cleanup(write_marker);
    break_signals_add_cleanup(write_marker); // the same clean-up counts once
    if (break_request_take()) {
        ::_exit(10); // nothing was asked yet
    }
    ::raise(sig);
    if (break_signal_count() != 1 || !break_request_take() || break_request_take()) {
        ::_exit(11);
    }
    ::raise(sig);
    ::_exit(12); // not reached: the second signal ends the program
}

// In a child that ends by a signal: the other end gets one marker per clean-up run.
void ending_child(int sig) {
    break_signals_install();
    break_signals_add_cleanup(write_marker);
    ::raise(sig);
    ::_exit(12);
}

// In a child: a fault of the program's own, on a stack that has no room left.
// Deeper than any stack: the recursion ends by the fault, never by the limit.
volatile int depth_limit = 1 << 30;
int exhaust_stack(int depth) {
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    if (depth >= depth_limit) {
        return 0;
    }
    return exhaust_stack(depth + 1) + frame[0];
}

void crashing_child(int) {
    break_signals_install();
    break_signals_set_last_words(last_words);
    break_signals_add_cleanup(write_marker);
    ::_exit(exhaust_stack(0));
}

// Runs `body` (sig) in a child, its standard error on the marker pipe as well; expects it to
// end by `sig` after writing `marks` (a "c" for each clean-up run, a "w" for the last words).
void expect_ended_by_signal_after_cleanup(void (*body)(int), int sig, const std::string& marks) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(p[0]);
        marker_fd = p[1];
        ::dup2(p[1], STDERR_FILENO);
        body(sig);
    }
    ::close(p[1]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    char buf[4];
    const ssize_t n = ::read(p[0], buf, sizeof buf);
    ::close(p[0]);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << sig << " status " << status;
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0), marks) << sig;
}

TEST(BreakSignals, FirstIsARequestSecondEndsTheProgramAfterTheCleanups) {
    for (const int sig : break_signal_table) {
        expect_ended_by_signal_after_cleanup(child, sig, cleanup_and_words);
    }
}

// In a child that found `sig` ignored, as nohup (SIGHUP) and a shell's background job (SIGINT)
// leave it: it stays ignored and asks for nothing; SIGTERM found ignored is taken all the same.
void ignored_child(int sig) {
    ::signal(sig, SIG_IGN);
    break_signals_install();
    ::raise(sig);
    const bool kept = sig != SIGTERM;
    ::_exit(break_signal_count() == (kept ? 0 : 1) && break_request_take() != kept ? 0 : 10);
}

TEST(BreakSignals, HangUpAndInterruptFoundIgnoredStayIgnored) {
    for (const int sig : {SIGHUP, SIGINT, SIGTERM}) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ignored_child(sig);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << sig << " " << status;
    }
}

// In a child: a posted request (a lost line) is taken once, counts as no signal, and leaves
// the next signal a first one, which returns.
void posted_child(int sig) {
    break_signals_install();
    break_request_post();
    if (!break_request_take() || break_request_take() || break_signal_count() != 0) {
        ::_exit(10);
    }
    ::raise(sig);
    ::_exit(break_signal_count() == 1 && !break_request_take() ? 0 : 11);
}

TEST(BreakSignals, PostedRequestIsTakenOnceAndIsNotASignal) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        posted_child(SIGINT);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(BreakSignals, EndingSignalsAndCrashesRunTheCleanupsFirst) {
    for (const int sig : {SIGPIPE, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
        expect_ended_by_signal_after_cleanup(ending_child, sig, one_cleanup);
    }
}

TEST(BreakSignals, CrashOnAnExhaustedStackStillRunsTheCleanups) {
    expect_ended_by_signal_after_cleanup(crashing_child, SIGSEGV, one_cleanup);
}

} // namespace
