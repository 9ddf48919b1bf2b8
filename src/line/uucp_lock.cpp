// The UUCP lock of a serial device: LCK..name with the owner's process id, created
// atomically (written under a temporary name, then linked into place) so that another program
// never reads a half-written lock and takes it for stale.
#include "line/uucp_lock.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char lock_prefix[] = "LCK..";
constexpr const char dev_dir[] = "/dev/";
// The pid field: ten digits right-aligned, a line feed.
constexpr int pid_width = 10;
// Old programs wrote the pid as a binary int of this size instead of text.
constexpr std::size_t binary_pid_size = 4;

bool append(char* out, std::size_t out_size, std::size_t& used, const char* text) {
    const std::size_t len = std::strlen(text);
    if (used + len >= out_size) {
        return false;
    }
    std::memcpy(out + used, text, len + 1);
    used += len;
    return true;
}

// The process id in a lock file, or 0 when the file holds none.
long read_holder(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    char text[64];
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (got <= 0) {
        return 0;
    }
    text[got] = '\0';
    // Parsed by hand: this runs in the signal handler's clean-up too, where strtol is not safe.
    const char* c = text;
    while (*c == ' ') {
        ++c;
    }
    long pid = 0;
    const char* digits = c;
    for (; *c >= '0' && *c <= '9' && c - digits < pid_width; ++c) {
        pid = pid * 10 + (*c - '0');
    }
    if (c != digits && pid > 0) {
        return pid;
    }
    if (static_cast<std::size_t>(got) == binary_pid_size) {
        int binary = 0;
        std::memcpy(&binary, text, sizeof binary);
        return binary > 0 ? binary : 0;
    }
    return 0;
}

bool process_alive(long pid) {
    // EPERM: the process exists but belongs to someone else.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

bool dir_exists(const char* dir) {
    struct stat st {};
    return ::stat(dir, &st) == 0 && S_ISDIR(st.st_mode);
}

// Writes our pid into a fresh file of the lock directory; false with errno on failure.
bool write_temp(const char* temp) {
    const int fd = ::open(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    char text[pid_width + 2];
    const int len =
        std::snprintf(text, sizeof text, "%*ld\n", pid_width, static_cast<long>(::getpid()));
    const bool ok = len > 0 && ::write(fd, text, static_cast<std::size_t>(len)) == len;
    const int saved = errno;
    ::close(fd);
    if (!ok) {
        ::unlink(temp);
        errno = saved != 0 ? saved : EIO;
    }
    return ok;
}

} // namespace

bool uucp_lock_name(const char* device, char* out, std::size_t out_size) {
    char resolved[PATH_MAX];
    const char* path = ::realpath(device, resolved) != nullptr ? resolved : device;
    if (std::strncmp(path, dev_dir, sizeof dev_dir - 1) == 0) {
        path += sizeof dev_dir - 1;
    }
    while (*path == '/') {
        ++path;
    }
    std::size_t used = 0;
    if (out_size == 0 || !append(out, out_size, used, lock_prefix)) {
        return false;
    }
    for (; *path != '\0'; ++path) {
        if (used + 1 >= out_size) {
            return false;
        }
        out[used++] = *path == '/' ? '_' : *path;
    }
    out[used] = '\0';
    return true;
}

const char* uucp_lock_dir() {
    const char* dir = std::getenv(uucp_lock_dir_variable);
    return dir != nullptr && *dir != '\0' ? dir : uucp_lock_default_dir;
}

uucp_lock_result uucp_lock_take(uucp_lock& lock, const char* device, const char* dir, int& error) {
    lock.path[0] = '\0';
    lock.holder = 0;
    error = 0;
    char name[256];
    if (!uucp_lock_name(device, name, sizeof name)) {
        error = ENAMETOOLONG;
        return uucp_lock_result::failed;
    }
    if (!dir_exists(dir)) {
        return uucp_lock_result::no_dir;
    }
    char path[sizeof lock.path];
    char temp[sizeof lock.path];
    if (std::snprintf(path, sizeof path, "%s/%s", dir, name) >= static_cast<int>(sizeof path) ||
        std::snprintf(temp, sizeof temp, "%s/LTMP.%ld", dir, static_cast<long>(::getpid())) >=
            static_cast<int>(sizeof temp)) {
        error = ENAMETOOLONG;
        return uucp_lock_result::failed;
    }
    ::unlink(temp); // left over from an earlier process of ours with the same pid
    if (!write_temp(temp)) {
        error = errno;
        return uucp_lock_result::failed;
    }
    // Two tries: the second after removing a stale lock.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (::link(temp, path) == 0) {
            ::unlink(temp);
            std::memcpy(lock.path, path, sizeof path);
            return uucp_lock_result::taken;
        }
        if (errno != EEXIST) {
            error = errno;
            break;
        }
        const long holder = read_holder(path);
        // A file without a pid may be another program's lock being written: leave it.
        if (holder == 0 || process_alive(holder)) {
            lock.holder = holder;
            ::unlink(temp);
            return uucp_lock_result::held;
        }
        if (::unlink(path) != 0 && errno != ENOENT) {
            error = errno;
            break;
        }
        error = EEXIST;
    }
    ::unlink(temp);
    return uucp_lock_result::failed;
}

void uucp_lock_release(uucp_lock& lock) {
    if (lock.path[0] == '\0') {
        return;
    }
    if (read_holder(lock.path) == static_cast<long>(::getpid())) {
        ::unlink(lock.path);
    }
    lock.path[0] = '\0';
}
