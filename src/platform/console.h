// The console sink: every message of the program is printed through con_printf, to standard
// output, flushed at once so that the progress line shows also through a pipe; a failed write
// is told once (checked_output.h) and stops the console's output, not the run.
#pragma once

#include <cstddef>
#include <string>

void con_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Number of messages printed so far that end in "\a\n", the mark of an error line.
unsigned long con_error_lines();

// Who else reads every message as it is printed (the account of the run); nullptr for none.
using con_listener = void (*)(const char* text, std::size_t n);
void con_set_listener(con_listener listener);

// For tests: from con_capture_begin until con_capture_end the bytes go into a buffer instead
// of standard output; con_capture_end returns them.
void con_capture_begin();
std::string con_capture_end();
