// The host terminal behind the DOS console input: while the program runs and standard input is
// a terminal in the foreground, it is put in non-canonical, no-echo mode so that each key
// (Escape above all) can be taken at once, and it is put back on every way out.
#pragma once

#include <cstddef>
#include <cstdint>

// Saves the terminal's settings and sets the key-at-a-time mode; does nothing when standard
// input is not a terminal or the program runs in the background. Registers the restore for
// exit. Returns true when the mode was set.
bool terminal_setup();

// Puts the saved settings back; safe in a signal handler and safe to call twice.
void terminal_restore();

// Gives the terminal back while the program is stopped (Ctrl-Z), and takes it again when it
// is continued in the foreground; both safe in a signal handler.
void terminal_suspend();
void terminal_resume();

// True between terminal_setup and terminal_restore.
bool terminal_active();

// Takes up to `max` key bytes typed so far, without waiting; 0 when none or not active.
std::size_t terminal_read_keys(std::uint8_t* out, std::size_t max);
