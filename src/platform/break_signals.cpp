// The handlers only count and set a flag; the keyboard poll of the main line delivers the
// Escape. The second signal cannot wait for a poll, nor can a crash: the clean-ups run in the
// handler, then the signal's default action ends the program, so the parent sees how it ended.
#include "platform/break_signals.h"

#include "platform/terminal.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <unistd.h>

namespace {

// SIGUSR1, SIGUSR2 and SIGALRM end a process by default as SIGTERM does; the program takes no
// other meaning from them, so they break the run off like SIGTERM rather than leave the line
// locked and the terminal raw.
constexpr std::array<int, 6> break_signals{SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2, SIGALRM};
// Signals whose default ends the program with no chance of a poll: a console pipe whose
// reader has gone, Ctrl-\. The line is closed and the terminal restored before the default
// action.
constexpr std::array<int, 2> ending_signals{SIGPIPE, SIGQUIT};
// A fault of the program itself (an uncaught exception ends in SIGABRT): its state cannot be
// trusted, but the clean-ups touch only their own records, so the line and the terminal
// still go back before the default action (a core dump where the system keeps one).
constexpr std::array<int, 5> crash_signals{SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
// Signals that the one who started the program may have set to be ignored on purpose: nohup
// (SIGHUP), a shell without job control starting a background job (SIGINT, SIGQUIT).
constexpr std::array<int, 3> ignorable_signals{SIGHUP, SIGINT, SIGQUIT};
// SA_RESTART for the stop and the continue: they are no break, and a data-file read that they
// interrupt must go on, not fail.
constexpr int resumed_calls = SA_RESTART;
constexpr std::size_t cleanup_room = 4;
// Room for the crash handlers' stack: a stack overflow leaves none on the main one.
constexpr std::size_t alt_stack_bytes = 64 * 1024;

volatile std::sig_atomic_t signals_seen = 0;
volatile std::sig_atomic_t request_posted = 0;
volatile std::sig_atomic_t requests_taken = 0;
std::array<break_cleanup, cleanup_room> cleanups{};
volatile std::sig_atomic_t cleanup_count = 0;
const char* volatile last_words = nullptr;
alignas(16) char alt_stack[alt_stack_bytes];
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

template <std::size_t N> void add_all(sigset_t& set, const std::array<int, N>& sigs) {
    for (const int sig : sigs) {
        sigaddset(&set, sig);
    }
}

bool found_ignored(int sig) {
    for (const int ignorable : ignorable_signals) {
        struct sigaction old {};
        if (ignorable == sig && ::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) {
            return true;
        }
    }
    return false;
}

// `flags` without SA_RESTART: a wait of the clock, and a blocked read of a data file (a
// FIFO), end early with EINTR, so the break is noticed at once.
void install(int sig, void (*handler)(int), int flags = 0) {
    if (found_ignored(sig)) {
        return;
    }
    struct sigaction act {};
    act.sa_handler = handler;
    act.sa_flags = flags;
    sigemptyset(&act.sa_mask);
    add_all(act.sa_mask, break_signals);
    ::sigaction(sig, &act, nullptr);
}

// The signal again with its default action; blocked while its handler runs, it takes effect
// as the handler returns (a fault's instruction, run again, raises it anew).
void raise_default(int sig) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    ::raise(sig);
}

void run_cleanups() {
    const std::sig_atomic_t count = cleanup_count;
    std::atomic_signal_fence(std::memory_order_acquire);
    for (std::sig_atomic_t i = 0; i < count; ++i) {
        cleanups[static_cast<std::size_t>(i)]();
    }
    terminal_restore();
}

void end_now(int sig) {
    run_cleanups();
    raise_default(sig);
}

void on_break(int sig) {
    const errno_kept kept;
    signals_seen = signals_seen + 1;
    if (signals_seen < 2) {
        return;
    }
    run_cleanups();
    if (const char* words = last_words; words != nullptr) {
        (void)::write(STDERR_FILENO, words, std::strlen(words));
    }
    raise_default(sig);
}

// The stop itself is the default action, in force from this handler's return until SIGCONT.
void on_stop(int) {
    const errno_kept kept;
    terminal_suspend();
    raise_default(SIGTSTP);
}

void on_continue(int) {
    const errno_kept kept;
    install(SIGTSTP, on_stop, resumed_calls);
    terminal_resume();
}

// On their own stack, and with every other crash blocked: a fault in a clean-up then ends
// the program by the default action instead of running the clean-ups again.
void install_crash_handlers() {
    stack_t stack{};
    stack.ss_sp = alt_stack;
    stack.ss_size = sizeof alt_stack;
    const bool own_stack = ::sigaltstack(&stack, nullptr) == 0;
    for (const int sig : crash_signals) {
        struct sigaction act {};
        act.sa_handler = end_now;
        act.sa_flags = own_stack ? SA_ONSTACK : 0;
        sigemptyset(&act.sa_mask);
        add_all(act.sa_mask, break_signals);
        add_all(act.sa_mask, crash_signals);
        ::sigaction(sig, &act, nullptr);
    }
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
        install(sig, end_now);
    }
    install_crash_handlers();
    install(SIGTSTP, on_stop, resumed_calls);
    install(SIGCONT, on_continue, resumed_calls);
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

void break_signals_set_last_words(const char* text) {
    last_words = text;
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
