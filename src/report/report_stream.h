// The report on standard error: lines in the user's character set (UTF-8 under the C locale)
// wherever it goes, each on a line of its own beside a progress line sharing the terminal; a
// failed write to standard error ends the report there (the exit status tells it).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// A report line in the character set `codeset` (an iconv name), every byte of it that is not
// text (a control character, a line feed among them, DEL, a byte that does not decode) as
// \xHH; the line as it stands but for those when that set is Shift-JIS or cannot be
// converted to.
std::string report_text_in(const std::string& line, const std::string& codeset);

class report_stream {
  public:
    // Looks at standard error (and standard output) once, as the run begins. A silent stream
    // writes nothing (kvd-check, which shows the summary in its own listing).
    explicit report_stream(bool silent = false);

    // Writes `lines` (Shift-JIS, without line ends) to standard error; on a shared terminal
    // the first begins on a line of its own unless the console's text ended one.
    void write(const std::vector<std::string>& lines);
    // Writes `line`, already in the user's character set, in the same way, silent or not (a
    // failed output, told whoever shows the summary).
    void tell(std::string_view line);
    // Whether standard error is a terminal that standard output shares.
    bool shares_terminal() const { return own_line_; }

    // On a shared terminal: `text` (Shift-JIS, one line) shown after the console's progress
    // line in place of what was shown there before; nothing elsewhere.
    void show_live(const std::string& text);
    // Takes the text of show_live off the terminal again, leaving the cursor where the
    // console left it.
    void hide_live();

  private:
    // `text`, whole lines, after the live text is taken off and on a line of its own.
    void write_text(const std::string& text);

    std::string codeset_;
    bool own_line_;
    bool silent_;
    std::size_t live_width_ = 0; // columns the live text takes now
    std::string live_;           // the live text shown now
};
