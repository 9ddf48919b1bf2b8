// The data-file search that tells a file that is not there from one that is there and cannot
// be read (no read permission, a directory, a loop of symbolic links, an I/O error), for a
// reader whose missing file is no error: kvd.cfg, whose absence keeps the defaults.
#pragma once

#include <cstdio>

// open_data_file's search (run_state.h: as named, then under dir_prefix, each spelt exactly
// or as DOS would have matched it), stopped at the first place where something by that name
// is there: the open file, or nullptr with `error` set to ENOENT when no place has the file
// (also a dangling symbolic link, or a path through a file), else why the file there cannot
// be read (EACCES, EISDIR, ELOOP, EIO, ...), `into` holding its path.
std::FILE* open_data_file_checked(const char* name, char* into, int& error);
