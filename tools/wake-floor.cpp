// The least a waiting program can cost on this host: a loop that only sleeps on a line's
// descriptor (ppoll, as the machine's clock sleeps) for a given period, for a given time,
// and does nothing else. tools/bench-line runs it beside kelvadin and chat.
// Usage: wake-floor DEVICE SECONDS PERIOD_MS
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

double monotonic_s() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

bool positive_number(const char* text, double& value) {
    char* end = nullptr;
    errno = 0;
    value = std::strtod(text, &end);
    return errno == 0 && end != text && *end == '\0' && value > 0;
}

} // namespace

int main(int argc, char** argv) {
    double seconds = 0;
    double period_ms = 0;
    if (argc != 4 || !positive_number(argv[2], seconds) || !positive_number(argv[3], period_ms)) {
        std::fprintf(stderr, "usage: wake-floor DEVICE SECONDS PERIOD_MS\n");
        return 1;
    }
    const int fd = open(argv[1], O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        std::perror(argv[1]);
        return 1;
    }
    const long period_ns = static_cast<long>(period_ms * 1e6);
    const timespec period{period_ns / 1'000'000'000, period_ns % 1'000'000'000};
    const double end = monotonic_s() + seconds;
    unsigned long wakes = 0;
    while (monotonic_s() < end) {
        pollfd line{fd, POLLIN, 0};
        if (ppoll(&line, 1, &period, nullptr) > 0) {
            char drained[256];
            while (read(fd, drained, sizeof drained) > 0) {
            }
        }
        ++wakes;
    }
    std::fprintf(stderr, "wake-floor: %lu wake-ups in %.1f s\n", wakes, seconds);
    close(fd);
    return 0;
}
