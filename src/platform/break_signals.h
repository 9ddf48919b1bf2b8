// Break requests from the host: Ctrl-C (SIGINT), SIGTERM, SIGHUP, SIGUSR1, SIGUSR2 and SIGALRM,
// and a lost line, break the run off as Escape does, at the next keyboard poll (a data-file
// read that may never end breaks off at once); a second signal, SIGPIPE, SIGQUIT and a crash
// end the program at once, the line closed and the terminal restored first. Ctrl-Z gives the
// terminal back while the program is stopped.
#pragma once

// A clean-up that runs when the program must end at once: it may use only calls that are safe
// in a signal handler.
using break_cleanup = void (*)();

// Installs the handlers. Idempotent. SIGHUP, SIGINT and SIGQUIT found ignored stay ignored:
// nohup, and a shell's background job, asked for that.
void break_signals_install();

// Adds a clean-up for the immediate end (the line's close); at most a few. The terminal is
// always restored after them.
void break_signals_add_cleanup(break_cleanup cleanup);

// The text written on standard error when a second break signal ends the program before its
// account is done: the account's last words. `text` must live as long as the program.
void break_signals_set_last_words(const char* text);

// Asks for a break without a signal (the line was lost): taken as the first signal's request
// is, and no signal is counted, so a later Ctrl-C is still a first one.
void break_request_post();

// True while a break request (a signal's or a posted one) waits to be taken; it stays until
// break_request_take.
bool break_request_pending();

// True once for the first break request when it is not taken yet: the keyboard poll turns it
// into Escape.
bool break_request_take();

// The number of break signals received so far.
int break_signal_count();
