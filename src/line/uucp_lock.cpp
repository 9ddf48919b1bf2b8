// The UUCP locks of a serial device: LCK..name files with the owner's process id, created
// atomically (written once under a temporary name, then linked into place under every name) so
// that another program never reads a half-written lock and takes it for stale; a lock in the
// way is judged by its pid (kill(pid, 0)) or, naming none, by its age.
#include "line/uucp_lock.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <limits>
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
// The most a lock file is read of: any pid record fits.
constexpr std::size_t pid_read_size = 64;
// Tries at linking a lock into place: the second after removing a stale lock (or after the
// one in the way has gone by itself).
constexpr int link_attempts = 2;

// The path below /dev, leading slashes dropped; other paths whole, leading slashes dropped.
const char* below_dev(const char* path) {
    if (std::strncmp(path, dev_dir, sizeof dev_dir - 1) == 0) {
        path += sizeof dev_dir - 1;
    }
    while (*path == '/') {
        ++path;
    }
    return path;
}

const char* last_part(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

// Adds LCK..part, each "/" read as "_", unless the same name is there; false when it does
// not fit.
bool add_name(uucp_lock_names& names, const char* part) {
    char name[uucp_lock_name_size];
    std::size_t used = sizeof lock_prefix - 1;
    std::memcpy(name, lock_prefix, used);
    for (; *part != '\0'; ++part) {
        if (used + 1 >= sizeof name) {
            return false;
        }
        name[used++] = *part == '/' ? '_' : *part;
    }
    name[used] = '\0';
    for (std::size_t i = 0; i < names.count; ++i) {
        if (std::strcmp(names.name[i], name) == 0) {
            return true;
        }
    }
    if (names.count == uucp_lock_name_count) {
        return false;
    }
    std::memcpy(names.name[names.count++], name, used + 1);
    return true;
}

// What a lock file says of its holder.
struct lock_record {
    int error = 0;  // why the file could not be read (ENOENT: it is gone), 0 when it was
    long pid = 0;   // the process it names, 0 when none
    long age_s = 0; // seconds since it was written
};

// Reads the lock file at `path`; a symbolic link is not followed (and so cannot be read).
// Safe in a signal handler.
lock_record read_record(const char* path) {
    lock_record record;
    const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        record.error = errno;
        return record;
    }
    char bytes[pid_read_size];
    const ssize_t got = ::read(fd, bytes, sizeof bytes);
    struct stat st {};
    if (got < 0 || ::fstat(fd, &st) != 0) {
        record.error = errno;
    } else {
        record.pid = uucp_lock_read_pid(bytes, static_cast<std::size_t>(got));
        record.age_s = static_cast<long>(::time(nullptr) - st.st_mtime);
    }
    ::close(fd);
    return record;
}

bool process_alive(long pid) {
    // A number beyond every pid names no process (made a pid_t, it could name a group).
    if (pid > std::numeric_limits<pid_t>::max()) {
        return false;
    }
    // EPERM: the process exists but belongs to someone else.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// A lock whose process has ended, or one naming no process that nobody has written to for a
// minute (a program writing its lock has long finished by then). A file that cannot be read
// is never stale: its holder is unknown.
bool is_stale(const lock_record& record) {
    if (record.error != 0) {
        return false;
    }
    return record.pid == 0 ? record.age_s > uucp_lock_unnamed_stale_s : !process_alive(record.pid);
}

// A directory this process can look into (and so find the other programs' locks in).
bool dir_searchable(const char* dir) {
    struct stat st {};
    return ::stat(dir, &st) == 0 && S_ISDIR(st.st_mode) &&
           ::faccessat(AT_FDCWD, dir, X_OK, AT_EACCESS) == 0;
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

// Notes the lock file that refused us and the process it names.
void note_refusal(uucp_lock& lock, const char* path, long holder) {
    lock.holder = holder;
    std::snprintf(lock.refusing, sizeof lock.refusing, "%s", path);
}

// Links the written temporary file into place as the lock `path`, replacing a stale lock.
uucp_lock_result take_one(const char* temp, const char* path, uucp_lock& lock, int& error) {
    for (int attempt = 0; attempt < link_attempts; ++attempt) {
        if (::link(temp, path) == 0) {
            return uucp_lock_result::taken;
        }
        if (errno != EEXIST) {
            error = errno;
            return uucp_lock_result::failed;
        }
        error = EEXIST;
        const lock_record record = read_record(path);
        if (record.error == ENOENT) {
            continue; // removed since our link failed
        }
        if (!is_stale(record)) {
            note_refusal(lock, path, record.pid);
            error = record.error;
            return uucp_lock_result::held;
        }
        if (::unlink(path) != 0 && errno != ENOENT) {
            note_refusal(lock, path, record.pid);
            error = errno;
            return uucp_lock_result::stale_kept;
        }
    }
    return uucp_lock_result::failed;
}

// Links the temporary file into place under every name, up to the first that is not taken.
uucp_lock_result take_all(uucp_lock& lock, const uucp_lock_names& names, const char* dir,
                          const char* temp, int& error) {
    for (std::size_t i = 0; i < names.count; ++i) {
        char* path = lock.path[i];
        uucp_lock_result result = uucp_lock_result::failed;
        if (std::snprintf(path, uucp_lock_path_size, "%s/%s", dir, names.name[i]) >=
            static_cast<int>(uucp_lock_path_size)) {
            error = ENAMETOOLONG;
        } else {
            result = take_one(temp, path, lock, error);
        }
        if (result != uucp_lock_result::taken) {
            path[0] = '\0';
            return result;
        }
    }
    return uucp_lock_result::taken;
}

} // namespace

bool uucp_lock_names_of(const char* device, uucp_lock_names& names) {
    names = uucp_lock_names{};
    char resolved[PATH_MAX];
    const char* real = ::realpath(device, resolved) != nullptr ? resolved : device;
    const bool given_below_dev = std::strncmp(device, dev_dir, sizeof dev_dir - 1) == 0;
    return add_name(names, below_dev(real)) &&
           add_name(names, given_below_dev ? below_dev(device) : last_part(device)) &&
           add_name(names, last_part(device)) && add_name(names, last_part(real));
}

long uucp_lock_read_pid(const char* bytes, std::size_t size) {
    // Parsed by hand: this runs in the signal handler's clean-up too, where strtol is not safe.
    std::size_t at = 0;
    while (at < size && bytes[at] == ' ') {
        ++at;
    }
    const std::size_t digits = at;
    long pid = 0;
    for (; at < size && bytes[at] >= '0' && bytes[at] <= '9'; ++at) {
        if (at - digits == pid_width) {
            return 0;
        }
        pid = pid * 10 + (bytes[at] - '0');
    }
    // A text ends its digits with a line feed or the file; a binary pid of a live process is
    // never all blanks and digits (it would lie far beyond the largest pid).
    if (at != digits && (at == size || bytes[at] == '\n')) {
        return pid;
    }
    if (size == binary_pid_size) {
        int binary = 0;
        std::memcpy(&binary, bytes, sizeof binary);
        return binary > 0 ? binary : 0;
    }
    return 0;
}

const char* uucp_lock_dir() {
    const char* dir = std::getenv(uucp_lock_dir_variable);
    return dir != nullptr && *dir != '\0' ? dir : uucp_lock_default_dir;
}

uucp_lock_result uucp_lock_take(uucp_lock& lock, const char* device, const char* dir, int& error) {
    lock = uucp_lock{};
    error = 0;
    uucp_lock_names names;
    if (!uucp_lock_names_of(device, names)) {
        error = ENAMETOOLONG;
        return uucp_lock_result::failed;
    }
    if (!dir_searchable(dir)) {
        return uucp_lock_result::no_dir;
    }
    char temp[uucp_lock_path_size];
    if (std::snprintf(temp, sizeof temp, "%s/LTMP.%ld", dir, static_cast<long>(::getpid())) >=
        static_cast<int>(sizeof temp)) {
        error = ENAMETOOLONG;
        return uucp_lock_result::failed;
    }
    ::unlink(temp); // left over from an earlier process of ours with the same pid
    if (!write_temp(temp)) {
        error = errno;
        return uucp_lock_result::failed;
    }
    const uucp_lock_result result = take_all(lock, names, dir, temp, error);
    ::unlink(temp);
    if (result != uucp_lock_result::taken) {
        uucp_lock_release(lock); // the holder and the refusing file stay noted
    }
    return result;
}

void uucp_lock_release(uucp_lock& lock) {
    const long self = static_cast<long>(::getpid());
    for (char* path : lock.path) {
        if (path[0] != '\0' && read_record(path).pid == self) {
            ::unlink(path);
        }
        path[0] = '\0';
    }
}
