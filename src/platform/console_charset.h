// The console's character set and line form: the program writes Shift-JIS with CR and BEL, as
// on the PC-9800. By default the host shows it in the locale's character set, on a terminal
// with its CR and BEL, through a pipe or into a file as plain lines; KVDCONSOLE=dos (or a
// Shift-JIS locale) keeps the DOS program's bytes exactly, on every stream.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// How the console's text reaches standard output.
enum class console_form {
    dos,      // the DOS program's bytes as written: Shift-JIS, CR, BEL
    terminal, // converted; CR rewrites the line and BEL rings, for the terminal to act on
    lines,    // converted into plain lines for a pipe or a file: no CR, no BEL
    // The same, for a pipe or a file that standard error writes into too (2>&1): each line
    // ended as soon as it is written, so that the report's lines never run into the progress
    // line.
    shared_lines,
};

// Where standard output goes.
enum class console_stream {
    terminal,
    own,    // a pipe or a file of its own
    shared, // the pipe or the file standard error goes to
};

// The form for a KVDCONSOLE `setting` (nullptr when unset), where standard output goes, and
// the user's character set (user_codeset). False for a setting other than unset, empty or
// "dos".
bool console_form_for(const char* setting, console_stream stream, std::string_view codeset,
                      console_form& form);

// The console's text in its form, one piece at a time. The text between the console's own
// controls (CR, LF, BEL) is written as text_shown_in writes it, read as code page 932 (0x5C a
// backslash): every byte that is not text as \xHH, a character the target cannot show
// transliterated or as "?". A lead byte at the end of a piece is held for the next, so a
// character split between two writes is converted whole. In the lines forms a CR that would
// rewrite an open line ends it instead, a line feed that would then only make an empty line
// is dropped, and so is BEL; the shared lines form ends every line at the end of its write.
class console_text {
  public:
    // False when the host's iconv cannot convert code page 932 to `charset`; the form is then
    // the DOS one. The DOS form needs no charset.
    bool open(console_form form, const char* charset);
    console_form form() const { return form_; }
    // Appends the form's text for `count` bytes of the program's console to `out`.
    void convert(const char* bytes, std::size_t count, std::string& out);
    // At the end of the run: a lead byte still held, as \xHH; in the lines forms, the line end
    // of a line still open.
    void finish(std::string& out);

  private:
    void put_control(char c, std::string& out);
    void put_text(std::string_view text, std::string& out);
    // `text` without a lead byte that ends it alone, which is held for the next piece.
    std::string_view hold_lone_lead(std::string_view text);

    std::string codeset_;
    console_form form_ = console_form::dos;
    char held_ = 0;
    bool holding_ = false;
    bool lines() const {
        return form_ == console_form::lines || form_ == console_form::shared_lines;
    }
    // End the open line as the program's next CR or line feed would.
    void end_line_early(std::string& out);

    // The lines forms: text written since the last line end, and whether that line end was
    // ours (for a CR, or at once), not the program's.
    bool text_on_line_ = false;
    bool ended_early_ = false;
};

// Decides once, from KVDCONSOLE, standard output and the locale, how the program's console
// reaches standard output. False, after a line on standard error, for a KVDCONSOLE value
// that names no form; the console is then left in the DOS form.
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

// At the end of a run, so that the shell's prompt does not stick to the console's last line
// (the progress line): in the DOS form, when both streams are one terminal and that line is
// still open, a line end on standard error, standard output's bytes staying as the program
// wrote them; in the other forms the console ends its own line on standard output.
void console_end_of_run();

// Writes bytes of the program's console text to standard output in the form setup chose.
// Does not flush. After a failed write standard output is written no more (checked_output.h).
void console_write(const char* bytes, std::size_t count);
