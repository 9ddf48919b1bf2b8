// The console sink: formatted messages to standard output, flushed after every message, with
// a count of error lines and a capture buffer for tests.
#include "platform/console.h"

#include "platform/checked_output.h"
#include "platform/console_charset.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

bool capturing = false;
std::string captured;
unsigned long error_lines = 0;
con_listener listener = nullptr;

// Every error line of the program ends in BEL and line feed.
constexpr char error_line_end[] = "\a\n";
// Room for every message of the program but a long name; longer ones are formatted again.
constexpr std::size_t formatted_room = 512;

void emit(const char* text, std::size_t n) {
    const std::size_t end_len = sizeof error_line_end - 1;
    if (n >= end_len && std::memcmp(text + n - end_len, error_line_end, end_len) == 0) {
        ++error_lines;
    }
    if (listener != nullptr) {
        listener(text, n);
    }
    if (capturing) {
        captured.append(text, n);
        return;
    }
    // Converted for a terminal of another character set; through a pipe or a file as is. A
    // failed write is told on standard error once, and standard output is written no more.
    console_write(text, n);
    checked_flush(stdout);
}

} // namespace

void con_printf(const char* fmt, ...) {
    char small[formatted_room];
    va_list ap;
    va_start(ap, fmt);
    va_list again;
    va_copy(again, ap);
    const int n = std::vsnprintf(small, sizeof small, fmt, ap);
    va_end(ap);
    if (n < 0) {
        va_end(again);
        return;
    }
    const auto len = static_cast<std::size_t>(n);
    if (len < sizeof small) {
        va_end(again);
        emit(small, len);
        return;
    }
    std::string big(len, '\0');
    std::vsnprintf(big.data(), len + 1, fmt, again);
    va_end(again);
    emit(big.data(), len);
}

void con_set_listener(con_listener l) {
    listener = l;
}

unsigned long con_error_lines() {
    return error_lines;
}

void con_capture_begin() {
    capturing = true;
    captured.clear();
}

std::string con_capture_end() {
    capturing = false;
    std::string out;
    out.swap(captured);
    return out;
}
