// The group copied once into a memory file (memfd_create) that is read again by its path in
// /proc/self/fd: each open of that path starts at the copy's first byte, as a regular file's
// does, and nothing is left on any disk when kvd-check ends, however it ends.
#include "check/group_copy.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The most of a group that is copied: an endless source (/dev/zero) must not fill the
// memory; a group of 99 nicknames, comments and all, is far smaller.
constexpr std::size_t copied_at_most = std::size_t{64} << 20;
constexpr unsigned bytes_per_mib_shift = 20;
constexpr std::size_t chunk_bytes = 65536;

int copy_fd = -1;

bool needs_copy(const char* name) {
    struct stat st {};
    return ::stat(name, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

std::string reason() {
    return std::strerror(errno);
}

bool write_all(int fd, const char* bytes, std::size_t n) {
    while (n > 0) {
        const ssize_t written = ::write(fd, bytes, n);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        bytes += written;
        n -= static_cast<std::size_t>(written);
    }
    return true;
}

// Copies every byte `from` gives into `to`; the fault, or empty.
std::string copy_all(int from, int to) {
    char buffer[chunk_bytes];
    std::size_t total = 0;
    for (;;) {
        const ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return "reading it: " + reason();
        }
        if (n == 0) {
            return "";
        }
        total += static_cast<std::size_t>(n);
        if (total > copied_at_most) {
            return "it gives more than " + std::to_string(copied_at_most >> bytes_per_mib_shift) +
                   " MiB";
        }
        if (!write_all(to, buffer, static_cast<std::size_t>(n))) {
            return "holding its copy: " + reason();
        }
    }
}

} // namespace

group_copy group_copy_open(const char* name) {
    group_copy copy;
    if (!needs_copy(name)) {
        return copy;
    }
    const int from = ::open(name, O_RDONLY | O_CLOEXEC);
    if (from < 0) {
        copy.fault = "opening it: " + reason();
        return copy;
    }
    copy_fd = ::memfd_create("kvd-check group", MFD_CLOEXEC);
    if (copy_fd < 0) {
        copy.fault = "holding its copy: " + reason();
        ::close(from);
        return copy;
    }
    copy.fault = copy_all(from, copy_fd);
    ::close(from);
    const std::string path = "/proc/self/fd/" + std::to_string(copy_fd);
    if (copy.fault.empty() && ::access(path.c_str(), R_OK) != 0) {
        copy.fault = "reading its copy by " + path + ": " + reason();
    }
    if (copy.fault.empty()) {
        copy.path = path;
    }
    return copy;
}

void group_copy_close() {
    if (copy_fd >= 0) {
        ::close(copy_fd);
        copy_fd = -1;
    }
}
