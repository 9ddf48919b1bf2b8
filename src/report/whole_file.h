// A file written whole or not at all: a regular file, or one not there yet, is written to a
// temporary file beside it and renamed over it, so that a failure leaves the old file or none;
// what cannot be replaced (a FIFO, a device, standard output as /dev/stdout) is written in place.
#pragma once

#include <string>
#include <string_view>

// Writes `bytes` to `path`, following a symbolic link to the file it names. A regular file
// keeps its permissions; a new one gets those of the process' umask. The file of standard
// output or standard error is written through that stream, after what it holds. False with
// the errno value in `error` when any step fails; the temporary file is then removed.
bool write_whole_file(const std::string& path, std::string_view bytes, int& error);
