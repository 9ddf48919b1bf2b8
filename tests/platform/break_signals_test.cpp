// Break requests: the first Ctrl-C, SIGTERM or SIGHUP, or a posted request, is a request the
// keyboard poll takes once; the second signal runs the clean-ups and ends the program by it.
#include "platform/break_signals.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

int marker_fd = -1;
void write_marker() {
    (void)::write(marker_fd, "c", 1);
}

// In a child: the first signal is a request taken once; the second ends the child.
void child(int sig) {
    break_signals_install();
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

// Runs `body` (sig) in a child; expects it to end by `sig` after one clean-up.
void expect_ended_by_signal_after_cleanup(void (*body)(int), int sig) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(p[0]);
        marker_fd = p[1];
        body(sig);
    }
    ::close(p[1]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    char buf[4];
    const ssize_t marks = ::read(p[0], buf, sizeof buf);
    ::close(p[0]);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << sig << " status " << status;
    EXPECT_EQ(marks, 1) << sig;
}

TEST(BreakSignals, FirstIsARequestSecondEndsTheProgramAfterTheCleanups) {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        expect_ended_by_signal_after_cleanup(child, sig);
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

TEST(BreakSignals, EndingSignalsRunTheCleanupsFirst) {
    for (const int sig : {SIGPIPE, SIGQUIT, SIGABRT}) {
        expect_ended_by_signal_after_cleanup(ending_child, sig);
    }
}

} // namespace
