// Shift-JIS console text on a host terminal: iconv from CP932 to the locale's character set
// (nl_langinfo(CODESET) after setlocale), one character at a time so that a character the
// terminal cannot show costs only itself.
#include "platform/console_charset.h"

#include "machine/machine.h"
#include "platform/shift_jis_bytes.h"
#include "platform/user_charset.h"

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <langinfo.h>
#include <string_view>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char source_charset[] = "CP932";
constexpr char unshowable = '?';

sjis_converter console_converter;
bool listing = false;
// The console's last byte was not a line end, and nothing on the terminal has ended the line.
bool line_open = false;

} // namespace

bool sjis_converter::open(const char* charset) {
    holding_ = false;
    conversion_.emplace(charset, source_charset);
    if (!conversion_->is_open()) {
        conversion_.reset();
    }
    return is_open();
}

void sjis_converter::convert_char(const char* bytes, std::size_t count, std::string& out) {
    if (!conversion_->append_whole(std::string_view(bytes, count), out)) {
        out.push_back(unshowable);
    }
}

void sjis_converter::convert(const char* bytes, std::size_t count, std::string& out) {
    if (!is_open()) {
        out.append(bytes, count);
        return;
    }
    std::size_t i = 0;
    if (holding_ && count > 0) {
        const char pair[2] = {held_, bytes[0]};
        holding_ = false;
        convert_char(pair, sizeof pair, out);
        i = 1;
    }
    while (i < count) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (!shift_jis_lead_byte(c)) {
            convert_char(bytes + i, 1, out);
            ++i;
        } else if (i + 1 < count) {
            convert_char(bytes + i, 2, out);
            i += 2;
        } else {
            held_ = bytes[i];
            holding_ = true;
            ++i;
        }
    }
}

bool console_charset_setup() {
    if (!::isatty(STDOUT_FILENO)) {
        return false;
    }
    // The locale is asked only for its character set: the program's byte-wise text
    // operations go on under the C locale, whatever the terminal uses.
    std::setlocale(LC_CTYPE, "");
    char charset[64];
    const char* name = ::nl_langinfo(CODESET);
    std::snprintf(charset, sizeof charset, "%s", name != nullptr ? name : "");
    std::setlocale(LC_CTYPE, "C");
    if (charset[0] == '\0' || codeset_is_shift_jis(charset)) {
        return false;
    }
    return console_converter.open(charset);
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
    if (line_open && console_shares_terminal()) {
        std::fputc('\n', stderr);
        std::fflush(stderr);
        line_open = false;
    }
}

void console_write(const char* bytes, std::size_t count) {
    // The machine may have run ahead while the program waited: the text shows at its time.
    if (installed_machine_ptr != nullptr) {
        installed_machine_ptr->clock().hold_to_wall();
    }
    if (count > 0) {
        line_open = bytes[count - 1] != '\n';
    }
    if (listing) {
        // Each piece is a whole formatted message, so no character is split between two.
        const std::string text = text_for_user(std::string_view(bytes, count));
        std::fwrite(text.data(), 1, text.size(), stdout);
        return;
    }
    if (!console_converter.is_open()) {
        std::fwrite(bytes, 1, count, stdout);
        return;
    }
    std::string converted;
    console_converter.convert(bytes, count, converted);
    std::fwrite(converted.data(), 1, converted.size(), stdout);
}
