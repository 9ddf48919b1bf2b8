// The console's character set: the program writes Shift-JIS, as on the PC-9800. When standard
// output is a terminal whose locale uses another character set, the text is converted for
// display; through a pipe or into a file the bytes stay exactly as written.
#pragma once

#include "platform/text_conversion.h"

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>

// Converts Shift-JIS text (code page 932) to another character set, one piece at a time: a
// lead byte at the end of a piece is held for the next, so a character split between two
// writes is converted whole. What the target cannot show becomes "?".
class sjis_converter {
  public:
    // False when the host's iconv cannot convert to `charset`.
    bool open(const char* charset);
    bool is_open() const { return conversion_.has_value(); }
    // Appends the converted form of `count` bytes to `out`.
    void convert(const char* bytes, std::size_t count, std::string& out);

  private:
    void convert_char(const char* bytes, std::size_t count, std::string& out);

    std::optional<text_conversion> conversion_;
    char held_ = 0;
    bool holding_ = false;
};

// Decides once, from the locale of the environment, whether what the program writes to
// standard output is converted: only when it is a terminal and its character set is not
// Shift-JIS. Returns true when it is.
bool console_charset_setup();

// For kvd-check, whose listing is ours, not the DOS program's: everything written to standard
// output is converted to the user's character set (user_charset.h) whether it goes to a
// terminal, a pipe or a file.
void console_listing_setup();

// True when standard output and standard error are one terminal, where the console's
// progress line, which has no line end, runs into what is written on standard error.
bool console_shares_terminal();

// Whether the console's last text left its line open (the progress line) and nothing else on
// the terminal has ended that line since.
bool console_line_open();
// Something else on that terminal (the report) has just ended a line after the console's
// text, so the console's line is no longer open.
void console_line_ended_elsewhere();

// At the end of a run: when both streams are one terminal and the console's last line is
// still open (the progress line), a line end on standard error, so that the shell's prompt
// does not stick to it; standard output's bytes stay as the program wrote them.
void console_end_of_run();

// Writes bytes of the program's console text to standard output, converted when setup said so.
// Does not flush.
void console_write(const char* bytes, std::size_t count);
