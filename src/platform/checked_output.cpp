// The failures of the program's output: a flag for each standard stream, the count of every
// failure for the exit status, and the line that tells one on standard error.
#include "platform/checked_output.h"

#include "platform/shift_jis_bytes.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

constexpr int status_output_failed = 2;
// A reader that has gone (SIGPIPE) and a file grown past the size limit (SIGXFSZ) end the
// program by default; ignored, each is a failed write (EPIPE, EFBIG) of that output alone.
constexpr std::array<int, 2> ignored_signals{SIGPIPE, SIGXFSZ};

struct stream_state {
    std::FILE* const* file; // stdout and stderr are macros of the C library, not constants
    bool failed = false;
};

stream_state out_state{&stdout};
stream_state err_state{&stderr};
unsigned long failures = 0;
failure_teller teller = nullptr;

stream_state* state_of(std::FILE* stream) {
    if (stream == stdout) {
        return &out_state;
    }
    if (stream == stderr) {
        return &err_state;
    }
    return nullptr;
}

// The line on standard error when no report keeps it apart from the console's progress line
// (before the run, after its end, in kvd-check).
void tell_plainly(std::string_view line) {
    std::string text(line);
    text.push_back('\n');
    if (checked_write(stderr, text)) {
        checked_flush(stderr);
    }
}

void stream_failed(stream_state& s, int error) {
    s.failed = true;
    if (&s == &out_state) {
        output_failed("standard output", error);
        return;
    }
    // Standard error cannot tell its own failure: the exit status does.
    ++failures;
}

// A close of a copy of the descriptor: what a file system reports only at the close (NFS,
// a quota) is seen, and the stream stays open for what the C library still writes at exit.
bool close_succeeds(std::FILE* stream) {
    const int copy = ::dup(::fileno(stream));
    return copy < 0 || ::close(copy) == 0;
}

void end_stream(stream_state& s) {
    std::FILE* const stream = *s.file;
    if (s.failed) {
        return;
    }
    errno = 0;
    if (std::fflush(stream) != 0 || std::ferror(stream) != 0) {
        stream_failed(s, errno);
        return;
    }
    if (!close_succeeds(stream)) {
        stream_failed(s, errno);
    }
}

} // namespace

void checked_output_setup() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (const int sig : ignored_signals) {
        ::sigaction(sig, &ignore, nullptr);
    }
}

bool checked_write(std::FILE* stream, const char* bytes, std::size_t n) {
    stream_state* const s = state_of(stream);
    if (s == nullptr) {
        return std::fwrite(bytes, 1, n, stream) == n;
    }
    if (s->failed) {
        return false;
    }
    if (n == 0 || std::fwrite(bytes, 1, n, stream) == n) {
        return true;
    }
    stream_failed(*s, errno);
    return false;
}

bool checked_flush(std::FILE* stream) {
    stream_state* const s = state_of(stream);
    if (s == nullptr) {
        return std::fflush(stream) == 0;
    }
    if (s->failed) {
        return false;
    }
    if (std::fflush(stream) == 0) {
        return true;
    }
    stream_failed(*s, errno);
    return false;
}

void output_failed(std::string_view what, int error) {
    output_failed(what, error != 0 ? std::string_view(std::strerror(error)) : std::string_view());
}

void output_failed(std::string_view what, std::string_view why) {
    ++failures;
    std::string line = "Cannot write " + controls_escaped(what);
    if (!why.empty()) {
        line += ": ";
        line += why;
    }
    line += ".";
    (teller != nullptr ? teller : tell_plainly)(line);
}

void set_failure_teller(failure_teller t) {
    teller = t;
}

bool output_failure_seen() {
    return failures != 0;
}

int checked_output_end(int status) {
    end_stream(out_state);
    end_stream(err_state);
    return output_failure_seen() ? status_output_failed : status;
}
