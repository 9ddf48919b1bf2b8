// Break requests from the host: Ctrl-C (SIGINT), SIGTERM and SIGHUP break the run off as Escape
// does, at the next keyboard poll; a second one, SIGPIPE, SIGQUIT and SIGABRT end the program at
// once, the line closed first. Ctrl-Z gives the terminal back while the program is stopped.
#pragma once

// A clean-up that runs when the program must end at once: it may use only calls that are safe
// in a signal handler.
using break_cleanup = void (*)();

// Installs the handlers. Idempotent.
void break_signals_install();

// Adds a clean-up for the immediate end (the line's close); at most a few. The terminal is
// always restored after them.
void break_signals_add_cleanup(break_cleanup cleanup);

// True once for each break request not yet taken: the keyboard poll turns it into Escape.
bool break_request_take();

// The number of break signals received so far.
int break_signal_count();
