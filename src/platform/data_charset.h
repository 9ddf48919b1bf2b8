// The character set of the data files. Unset, KVDCHARSET leaves them Shift-JIS, read byte for
// byte as DOS reads them; set to a name iconv knows (UTF-8, say), every data file is
// converted to code page 932 as it is read, a leading byte order mark dropped, and the file
// names that data files hold are converted back before they are opened.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

// The limit every reader of a data file reads a line with (fgets's: at most 254 bytes, the
// rest of a longer line read as another line).
constexpr int data_line_read_limit = 255;

// Opens the file at `path` for reading as the data files' character set says: the file
// itself when KVDCHARSET is unset or empty; otherwise a stream of its text in code page 932,
// converted as it is read, the reader's line at a time (one fgets with data_line_read_limit,
// CR LF read as one byte, counted in code page 932's bytes), so that it holds a few pieces of
// the file however long the file is. A character without a code page 932 form (or bytes
// that are not text of the declared set) ends that stream with a read error at the start of
// the reader's line where it stands: the lines before it read whole, that line not at all, so
// the reader takes the file as broken there (names.kvd: no nickname from that line on is
// found). Standard error then names the file, the line and the character, once per file. A
// read of the file that fails or is interrupted is a read error of the stream too. What
// follows a 0x1A (the end of a DOS text file) is not read and breaks nothing. nullptr when
// the file cannot be opened.
std::FILE* data_file_open(const char* path);

// The line (counting from 1) at which the read of the data file opened last stopped at a
// character without a code page 932 form; 0 when it has not stopped there.
unsigned data_file_stopped_line();

// The file system's form of a file name that a data file or the command line holds in code
// page 932: converted to KVDCHARSET when it is set, else to the locale's character set when
// that is neither Shift-JIS nor plain ASCII. False when there is no other form (nothing to
// convert, or no conversion).
bool data_name_on_host(const char* name, std::string& host_name);

// The command-line message in code page 932, converted from the locale's character set when
// that is neither Shift-JIS nor the C locale's ASCII (whose bytes pass unchanged). False, with
// `bad` naming the character, when some character has no code page 932 form.
bool command_text_to_sjis(const char* text, std::string& out, std::string& bad);

// The command line's MESSAGE (argv[2] of GROUPFILE MESSAGE) converted in place by
// command_text_to_sjis (the code page 932 form is never longer). False, after a line on
// standard error naming `program` and the character, when it has no code page 932 form.
bool message_argument_to_sjis(int argc, char** argv, const char* program);
