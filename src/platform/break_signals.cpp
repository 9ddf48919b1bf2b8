// The handlers only count and set a flag; the keyboard poll of the main line delivers the
// Escape. The second signal cannot wait for a poll: the clean-ups run in the handler, then the
// signal's default action ends the program, so the parent sees how it ended.
#include "platform/break_signals.h"

#include "platform/terminal.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>

namespace {

constexpr std::array<int, 3> break_signals{SIGINT, SIGTERM, SIGHUP};
// Signals whose default ends the program with no chance of a poll: a console pipe whose
// reader has gone, Ctrl-\, an abort (an uncaught exception ends in one). The line is
// closed and the terminal restored before the default action.
constexpr std::array<int, 3> ending_signals{SIGPIPE, SIGQUIT, SIGABRT};
constexpr std::size_t cleanup_room = 4;

volatile std::sig_atomic_t signals_seen = 0;
volatile std::sig_atomic_t request_posted = 0;
volatile std::sig_atomic_t requests_taken = 0;
std::array<break_cleanup, cleanup_room> cleanups{};
volatile std::sig_atomic_t cleanup_count = 0;
bool installed = false;

// A handler that returns to the main line leaves errno as it found it: the main line may
// be between a failed call and its look at errno.
class errno_kept {
  public:
    errno_kept() : saved_(errno) {}
    ~errno_kept() { errno = saved_; }
    errno_kept(const errno_kept&) = delete;
    errno_kept& operator=(const errno_kept&) = delete;

  private:
    int saved_;
};

void install(int sig, void (*handler)(int)) {
    struct sigaction act {};
    act.sa_handler = handler;
    sigemptyset(&act.sa_mask);
    for (const int other : break_signals) {
        sigaddset(&act.sa_mask, other);
    }
    // No SA_RESTART: a wait of the clock ends early, so the break is noticed at once.
    ::sigaction(sig, &act, nullptr);
}

// The signal again with its default action; blocked while its handler runs, it takes effect
// as the handler returns.
void raise_default(int sig) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    ::raise(sig);
}

void end_now(int sig) {
    const std::sig_atomic_t count = cleanup_count;
    std::atomic_signal_fence(std::memory_order_acquire);
    for (std::sig_atomic_t i = 0; i < count; ++i) {
        cleanups[static_cast<std::size_t>(i)]();
    }
    terminal_restore();
    raise_default(sig);
}

void on_break(int sig) {
    const errno_kept kept;
    signals_seen = signals_seen + 1;
    if (signals_seen >= 2) {
        end_now(sig);
    }
}

void on_ending(int sig) {
    end_now(sig);
}

// The stop itself is the default action, in force from this handler's return until SIGCONT.
void on_stop(int) {
    const errno_kept kept;
    terminal_suspend();
    raise_default(SIGTSTP);
}

void on_continue(int) {
    const errno_kept kept;
    install(SIGTSTP, on_stop);
    terminal_resume();
}

} // namespace

void break_signals_install() {
    if (installed) {
        return;
    }
    installed = true;
    for (const int sig : break_signals) {
        install(sig, on_break);
    }
    for (const int sig : ending_signals) {
        install(sig, on_ending);
    }
    install(SIGTSTP, on_stop);
    install(SIGCONT, on_continue);
}

void break_signals_add_cleanup(break_cleanup cleanup) {
    for (std::sig_atomic_t i = 0; i < cleanup_count; ++i) {
        if (cleanups[static_cast<std::size_t>(i)] == cleanup) {
            return;
        }
    }
    if (static_cast<std::size_t>(cleanup_count) < cleanup_room) {
        cleanups[static_cast<std::size_t>(cleanup_count)] = cleanup;
        // A handler that sees the new count must see the entry too.
        std::atomic_signal_fence(std::memory_order_release);
        cleanup_count = cleanup_count + 1;
    }
}

void break_request_post() {
    request_posted = 1;
}

bool break_request_pending() {
    return requests_taken == 0 && (signals_seen > 0 || request_posted != 0);
}

bool break_request_take() {
    // Only the first request asks for a break: the run ends at it, and a second signal never
    // returns to the main line.
    if (break_request_pending()) {
        requests_taken = 1;
        return true;
    }
    return false;
}

int break_signal_count() {
    return signals_seen;
}
