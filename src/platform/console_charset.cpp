// The console's text on the host: in the locale's character set as our own output is written
// (text_shown_in), with the DOS program's CR and BEL kept for a terminal or turned into plain
// lines for a pipe or a file; or, with KVDCONSOLE=dos, the DOS program's bytes as they are.
#include "platform/console_charset.h"

#include "machine/machine.h"
#include "platform/checked_output.h"
#include "platform/shift_jis_bytes.h"
#include "platform/text_conversion.h"
#include "platform/user_charset.h"

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Code page 932, as the console has always been read on a host terminal: 0x5C stays the
// backslash of the paths that error lines name.
constexpr const char source_charset[] = "CP932";
constexpr shown_text_form console_reading{.yen_sign = false, .line_feeds_end_lines = false};
constexpr char carriage_return = '\r';
constexpr char line_feed = '\n';
// The console's own controls; every other byte that is not text is shown as \xHH.
constexpr const char console_controls[] = "\r\n\a";
constexpr const char setting_variable[] = "KVDCONSOLE";
constexpr std::string_view dos_setting = "dos";

console_text console_converter;
bool listing = false;
// The console's last byte was not a line end, and nothing on the terminal has ended the line.
bool line_open = false;

// A terminal, or a pipe or a file, that standard error also writes into (2>&1).
console_stream standard_output_stream() {
    if (::isatty(STDOUT_FILENO) != 0) {
        return console_stream::terminal;
    }
    struct stat out {};
    struct stat err {};
    const bool shared = ::fstat(STDOUT_FILENO, &out) == 0 && ::fstat(STDERR_FILENO, &err) == 0 &&
                        out.st_dev == err.st_dev && out.st_ino == err.st_ino;
    return shared ? console_stream::shared : console_stream::own;
}

} // namespace

bool console_form_for(const char* setting, console_stream stream, std::string_view codeset,
                      console_form& form) {
    const std::string_view value = setting != nullptr ? setting : "";
    if (!value.empty() && value != dos_setting) {
        return false;
    }
    if (value == dos_setting || codeset_is_shift_jis(codeset)) {
        form = console_form::dos;
        return true;
    }
    switch (stream) {
    case console_stream::terminal:
        form = console_form::terminal;
        break;
    case console_stream::own:
        form = console_form::lines;
        break;
    case console_stream::shared:
        form = console_form::shared_lines;
        break;
    }
    return true;
}

bool console_text::open(console_form form, const char* charset) {
    holding_ = false;
    text_on_line_ = false;
    ended_early_ = false;
    form_ = console_form::dos;
    if (form == console_form::dos) {
        return true;
    }
    if (!text_conversion(charset, source_charset).is_open()) {
        return false;
    }
    codeset_ = charset;
    form_ = form;
    return true;
}

void console_text::put_control(char c, std::string& out) {
    if (form_ == console_form::terminal) {
        out.push_back(c);
        return;
    }
    if (c == carriage_return) {
        // What the terminal would rewrite stays on a line of its own.
        end_line_early(out);
        return;
    }
    if (c == line_feed) {
        // The error lines' leading line feed ends the progress line that we ended already.
        if (ended_early_) {
            ended_early_ = false;
            return;
        }
        out.push_back(line_feed);
        text_on_line_ = false;
    }
    // BEL rings nothing in a file.
}

void console_text::put_text(std::string_view text, std::string& out) {
    if (text.empty()) {
        return;
    }
    out += text_shown_in(text, codeset_, console_reading);
    text_on_line_ = true;
    ended_early_ = false;
}

void console_text::end_line_early(std::string& out) {
    if (!text_on_line_) {
        return;
    }
    out.push_back(line_feed);
    text_on_line_ = false;
    ended_early_ = true;
}

namespace {

// Whether the last byte of `text` is a lead byte without its second byte.
bool ends_in_lone_lead(std::string_view text) {
    bool lone = false;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t bytes = shift_jis_text_bytes(text.substr(i));
        lone = bytes == 0 && shift_jis_lead_byte(static_cast<unsigned char>(text[i]));
        i += bytes > 0 ? bytes : 1;
    }
    return lone;
}

} // namespace

std::string_view console_text::hold_lone_lead(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        if (i + 1 == text.size() && shift_jis_lead_byte(static_cast<unsigned char>(text[i]))) {
            held_ = text[i];
            holding_ = true;
            return text.substr(0, i);
        }
        const std::size_t bytes = shift_jis_text_bytes(text.substr(i));
        i += bytes > 0 ? bytes : 1;
    }
    return text;
}

void console_text::convert(const char* bytes, std::size_t count, std::string& out) {
    if (form_ == console_form::dos) {
        out.append(bytes, count);
        return;
    }
    std::string pending;
    if (holding_) {
        pending.push_back(held_);
        holding_ = false;
    }
    pending.append(bytes, count);
    // No trail byte is a control, so a cut at one never splits a character.
    for (std::string_view rest = pending; !rest.empty();) {
        const std::size_t control = rest.find_first_of(console_controls);
        if (control == std::string_view::npos) {
            put_text(hold_lone_lead(rest), out);
            break;
        }
        // A control byte right after a lead byte is the second byte of that character as the
        // DOS program reads it (a Windows-1252 "\xEB" before a line end): shown escaped with it,
        // so that a nickname stays on its line as in the report.
        if (ends_in_lone_lead(rest.substr(0, control))) {
            put_text(rest.substr(0, control + 1), out);
            rest.remove_prefix(control + 1);
            continue;
        }
        put_text(rest.substr(0, control), out);
        put_control(rest[control], out);
        rest.remove_prefix(control + 1);
    }
    // What standard error writes next starts a line of its own.
    if (form_ == console_form::shared_lines) {
        end_line_early(out);
    }
}

void console_text::finish(std::string& out) {
    if (holding_) {
        holding_ = false;
        out += escaped_byte(static_cast<unsigned char>(held_));
        text_on_line_ = true;
    }
    if (lines() && text_on_line_) {
        out.push_back(line_feed);
        text_on_line_ = false;
    }
}

bool console_charset_setup() {
    const char* setting = std::getenv(setting_variable);
    const std::string codeset = user_codeset();
    console_form form = console_form::dos;
    if (!console_form_for(setting, standard_output_stream(), codeset, form)) {
        std::fprintf(stderr,
                     "%s: `%s' is not a console form; \"dos\" keeps the DOS program's bytes "
                     "(Shift-JIS, CR, BEL), unset or empty the locale's character set.\n",
                     setting_variable, controls_escaped(setting).c_str());
        return false;
    }
    // Without a conversion to the locale's set, the bytes go out as the program wrote them.
    console_converter.open(form, codeset.c_str());
    return true;
}

void console_listing_setup() {
    listing = true;
}

bool console_shares_terminal() {
    struct stat out {};
    struct stat err {};
    return ::isatty(STDOUT_FILENO) != 0 && ::isatty(STDERR_FILENO) != 0 &&
           ::fstat(STDOUT_FILENO, &out) == 0 && ::fstat(STDERR_FILENO, &err) == 0 &&
           out.st_rdev == err.st_rdev;
}

bool console_line_open() {
    return line_open;
}

void console_line_ended_elsewhere() {
    line_open = false;
}

void console_end_of_run() {
    std::string rest;
    console_converter.finish(rest);
    const console_form form = console_converter.form();
    if (form == console_form::terminal && line_open) {
        rest.push_back(line_feed);
    }
    if (!rest.empty() && checked_write(stdout, rest)) {
        checked_flush(stdout);
    }
    if (form == console_form::dos && line_open && console_shares_terminal() &&
        checked_write(stderr, std::string_view(&line_feed, 1))) {
        checked_flush(stderr);
    }
    line_open = false;
}

void console_write(const char* bytes, std::size_t count) {
    // The machine may have run ahead while the program waited: the text shows at its time.
    if (installed_machine_ptr != nullptr) {
        installed_machine_ptr->clock().hold_to_wall();
    }
    if (count > 0) {
        line_open = bytes[count - 1] != line_feed;
    }
    if (listing) {
        // Each piece is a whole formatted message, so no character is split between two.
        checked_write(stdout, text_for_user(std::string_view(bytes, count)));
        return;
    }
    std::string converted;
    console_converter.convert(bytes, count, converted);
    checked_write(stdout, converted);
}
