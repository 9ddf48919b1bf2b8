// Standard output and standard error written with every failure seen: a stream whose write
// fails (a full disk, a reader that has gone, EIO) is written no more, its failure is told once
// on standard error (standard error's own only by the exit status), and the exit status becomes
// 2. The program's other output files (the trace, the page) tell their failures here too.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string_view>

// SIGPIPE and SIGXFSZ ignored, so that a pipe whose reader has gone, or a file at the size
// limit, fails the writes to it (EPIPE, EFBIG) and the run goes on with its other outputs.
// After the break handlers are installed.
void checked_output_setup();

// Writes `n` bytes to `stream` (standard output or error) unless it has failed before; false
// when it fails now or did before. Another stream is written unchecked.
bool checked_write(std::FILE* stream, const char* bytes, std::size_t n);
inline bool checked_write(std::FILE* stream, std::string_view text) {
    return checked_write(stream, text.data(), text.size());
}
// Flushes `stream` in the same way.
bool checked_flush(std::FILE* stream);

// Another output could not be written: `what` names it ("the trace `FILE'"), `error` is the
// errno value (0 for none known). Told on standard error as "Cannot write WHAT: WHY."; the exit
// status becomes 2. Each caller tells a failure once.
void output_failed(std::string_view what, int error);
// The same with the reason in words.
void output_failed(std::string_view what, std::string_view why);

// Who writes the failure's line on standard error (the report, which keeps its lines apart from
// the console's progress line); nullptr for a plain write. `line` is in the user's character
// set, without its line end.
using failure_teller = void (*)(std::string_view line);
void set_failure_teller(failure_teller teller);

// Whether some output has failed so far.
bool output_failure_seen();

// At the end of the program: standard output and then standard error flushed and their close
// checked, a failure of theirs (of an unchecked write too) told as above; `status`, or 2 when
// some output failed.
int checked_output_end(int status);
