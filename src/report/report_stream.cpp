// The report on standard error: its lines written in the user's character set (UTF-8 under
// the C locale), each on a line of its own beside the console's progress line; once a write
// to standard error fails, nothing more (checked_output.h).
#include "report/report_stream.h"

#include "platform/checked_output.h"
#include "platform/console_charset.h"
#include "platform/user_charset.h"

#include <cstdio>

std::string report_text_in(const std::string& line, const std::string& codeset) {
    // The display's cells are JIS X 0201, whose 0x5C is the yen sign; a line feed in a report
    // line came from a file, since the lines are handed over without their ends.
    return text_shown_in(line, codeset, {.yen_sign = true, .line_feeds_end_lines = false});
}

// The report is ours, not the DOS program's: in the user's character set wherever it goes.
report_stream::report_stream(bool silent)
    : codeset_(user_codeset()), own_line_(console_shares_terminal()), silent_(silent) {}

void report_stream::show_live(const std::string& text) {
    if (silent_ || !own_line_ || !console_line_open() || text == live_) {
        return;
    }
    hide_live();
    const std::string shown = report_text_in(text, codeset_);
    if (!checked_write(stderr, shown) || !checked_flush(stderr)) {
        return;
    }
    live_ = text;
    live_width_ = shown_columns(text);
}

void report_stream::hide_live() {
    if (live_width_ == 0) {
        live_.clear();
        return;
    }
    // Back over every column, blank it and back again: backspace and space are all a
    // terminal needs (TERM=dumb, a serial console), where an erase sequence is not.
    std::string wipe(live_width_, '\b');
    wipe.append(live_width_, ' ');
    wipe.append(live_width_, '\b');
    if (checked_write(stderr, wipe)) {
        checked_flush(stderr);
    }
    live_width_ = 0;
    live_.clear();
}

void report_stream::write(const std::vector<std::string>& lines) {
    if (lines.empty() || silent_) {
        return;
    }
    std::string text;
    for (const std::string& line : lines) {
        text += report_text_in(line, codeset_);
        text.push_back('\n');
    }
    write_text(text);
}

void report_stream::tell(std::string_view line) {
    std::string text(line);
    text.push_back('\n');
    write_text(text);
}

void report_stream::write_text(const std::string& text) {
    hide_live();
    const bool new_line = own_line_ && console_line_open();
    if (own_line_) {
        console_line_ended_elsewhere();
    }
    if (checked_write(stderr, new_line ? "\n" + text : text)) {
        checked_flush(stderr);
    }
}
