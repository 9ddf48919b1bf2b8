// Break requests from the host: Ctrl-C (SIGINT), SIGTERM and SIGHUP, and a lost line, break the
// run off as Escape does, at the next keyboard poll; a second signal, SIGPIPE, SIGQUIT and
// SIGABRT end the program at once, the line closed first. Ctrl-Z gives the terminal back while
// the program is stopped.
#pragma once

// A clean-up that runs when the program must end at once: it may use only calls that are safe
// in a signal handler.
using break_cleanup = void (*)();

// Installs the handlers. Idempotent.
void break_signals_install();

// Adds a clean-up for the immediate end (the line's close); at most a few. The terminal is
// always restored after them.
void break_signals_add_cleanup(break_cleanup cleanup);

// Asks for a break without a signal (the line was lost): taken as the first signal's request
// is, and no signal is counted, so a later Ctrl-C is still a first one.
void break_request_post();

// True once for the first break request (a signal's or a posted one) when it is not taken
// yet: the keyboard poll turns it into Escape.
// True while a break request waits to be taken; it stays until break_request_take.
bool break_request_pending();

bool break_request_take();

// The number of break signals received so far.
int break_signal_count();
