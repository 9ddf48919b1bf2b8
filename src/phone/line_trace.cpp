// The trace of the line: formatting of the time and of the bytes of each traced line, written
// to the KVDTRACE file when there is one, each line whole and checked, and told to the
// listener (the account) either way.
#include "phone/line_trace.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr unsigned char first_printable = 0x20;
constexpr unsigned char last_printable = 0x7E;
// "SECONDS.MMM M ": a 64-bit count of seconds, the milliseconds, the mark.
constexpr std::size_t time_room = 32;
constexpr std::size_t escape_room = sizeof "\\xHH";
// Appended to, as by every run before: a new file gets the permissions of the umask.
constexpr int open_flags = O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY | O_CLOEXEC;
constexpr mode_t new_file_mode = 0666;

int open_trace_file(const char* path) {
    return path != nullptr ? ::open(path, open_flags, new_file_mode) : -1;
}

// The whole of `text` to `fd`; false with errno set when a write fails.
bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// The size of the regular file `fd`; -1 for another kind of file (a FIFO, a device).
off_t regular_size(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : -1;
}

} // namespace

line_trace::line_trace(const char* path, line_time_ns origin, line_listener* listener)
    : fd_(open_trace_file(path)), origin_(origin), listener_(listener) {}

line_trace::~line_trace() {
    if (fd_ < 0) {
        return;
    }
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && failure_sink_) {
        failure_sink_(errno);
    }
}

void line_trace::fail(int error) {
    ::close(fd_);
    fd_ = -1;
    if (failure_sink_) {
        failure_sink_(error);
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
    if (fd_ < 0) {
        return;
    }
    const line_time_ns since = t >= origin_ ? t - origin_ : 0;
    char head[time_room];
    std::snprintf(head, sizeof head, "%llu.%03llu %c ",
                  static_cast<unsigned long long>(since / sim_s),
                  static_cast<unsigned long long>(since % sim_s / sim_ms), mark);
    std::string line = head;
    for (const char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        if (byte < first_printable || byte > last_printable) {
            char escaped[escape_room];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            line += escaped;
        } else {
            line.push_back(ch);
        }
    }
    line.push_back('\n');
    // Written at once, line by line: the trace is read while the line runs, and what a crash
    // leaves is every line up to it.
    const off_t before = regular_size(fd_);
    if (write_all(fd_, line)) {
        return;
    }
    const int error = errno;
    if (before >= 0) {
        // When even this fails, the cut line stays: the failure is told either way.
        [[maybe_unused]] const int cut = ::ftruncate(fd_, before);
    }
    fail(error);
}
