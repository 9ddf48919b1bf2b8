// The trace of the line: formatting of the time and of the bytes of each traced line, written
// to the KVDTRACE file when there is one and told to the listener (the account) either way.
#include "phone/line_trace.h"

#include <cstring>
#include <string>

namespace {

constexpr unsigned char first_printable = 0x20;
constexpr unsigned char last_printable = 0x7E;

} // namespace

line_trace::line_trace(const char* path, line_time_ns origin, line_listener* listener)
    : file_(path != nullptr ? std::fopen(path, "a") : nullptr), origin_(origin),
      listener_(listener) {}

line_trace::~line_trace() {
    if (file_ != nullptr) {
        std::fclose(file_);
    }
}

void line_trace::received(line_time_ns t, std::string_view command) {
    write(t, '>', command);
    if (listener_ != nullptr) {
        listener_->command_line(t, command);
    }
}

void line_trace::sent(line_time_ns t, std::string_view line) {
    write(t, '<', line);
    if (listener_ == nullptr) {
        return;
    }
    const std::string meaning = listener_->modem_line(t, line);
    if (!meaning.empty()) {
        write(t, '=', meaning);
    }
}

void line_trace::lost(line_time_ns t, int error) {
    write(t, '=', std::string("line lost: ") + std::strerror(error));
    if (listener_ != nullptr) {
        listener_->line_lost(t, error);
    }
}

void line_trace::call_refused(line_time_ns t, std::string_view why) {
    if (listener_ != nullptr) {
        listener_->call_refused(t, why);
    }
}

void line_trace::write(line_time_ns t, char mark, std::string_view text) {
    if (file_ == nullptr) {
        return;
    }
    const line_time_ns since = t >= origin_ ? t - origin_ : 0;
    std::fprintf(file_, "%llu.%03llu %c ", static_cast<unsigned long long>(since / sim_s),
                 static_cast<unsigned long long>(since % sim_s / sim_ms), mark);
    for (const char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        if (byte < first_printable || byte > last_printable) {
            std::fprintf(file_, "\\x%02X", byte);
        } else {
            std::fputc(byte, file_);
        }
    }
    std::fputc('\n', file_);
    std::fflush(file_);
}
