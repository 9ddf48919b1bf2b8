// Reading text files as DOS text mode reads them, whether written on DOS or on Linux:
// CR LF is read as LF, and a 0x1A byte (Ctrl-Z) ends the file.
#pragma once

#include <cstdio>

// Opens a file by exactly this path for reading; nullptr when it cannot be opened or is a
// directory. (open_data_file in run_state.h applies the search rule.)
std::FILE* text_open(const char* path);

// Reads one line like fgets(buf, limit, f): at most limit - 1 bytes, up to and including the
// LF, NUL-terminated. Returns buf, or nullptr when nothing could be read (end of file, 0x1A,
// or a read error). After a 0x1A the end-of-file indicator is set as at the real end.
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
