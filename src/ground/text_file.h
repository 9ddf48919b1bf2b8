// Reading text files as DOS text mode reads them, whether written on DOS or on Linux:
// CR LF is read as LF, and a 0x1A byte (Ctrl-Z) ends the file.
#pragma once

#include <cstdio>

// Opens a file by exactly this path for reading; nullptr when it cannot be opened or is a
// directory, and a file that is not a regular one (a FIFO, a device) while a break request
// waits. (open_data_file in run_state.h applies the search rule.)
std::FILE* text_open(const char* path);

// Reads one line like fgets(buf, limit, f): at most limit - 1 bytes, up to and including the
// LF, NUL-terminated. Returns buf, or nullptr when nothing could be read (end of file, 0x1A,
// or a read error, which drops the line it cuts). After a 0x1A the end-of-file indicator is
// set as at the real end. A file that is not a regular one reads as at a read error once a
// break request waits (break_signals.h): a FIFO or /dev/zero never holds the break up.
char* text_read_line(char* buf, int limit, std::FILE* f);

// True once reading has reached the end of the file (or a 0x1A); a read loop that stops
// without it has met a read error: the file is broken.
bool text_at_end(std::FILE* f);

// True for a line that holds nothing for the readers of kvd.cfg, dictionaries and message
// files: one of at most one byte (a line end alone, or a last line of one byte without one)
// or a comment, ";" first.
bool text_line_is_empty(const char* line);

void text_rewind(std::FILE* f);
void text_close(std::FILE* f);
