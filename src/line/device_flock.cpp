// The device's flock, and its holder looked up in /proc/locks by the device file's device
// number and inode ("1: FLOCK  ADVISORY  WRITE 4242 00:18:3 0 EOF", the numbers in hex, the
// inode in decimal; lines with "->" are processes waiting for a lock, not holding one).
#include "line/device_flock.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

constexpr const char locks_list[] = "/proc/locks";

// The holder named by one line of the list when the line is a held flock of `st`'s file.
long holder_in_line(const char* line, const struct stat& st) {
    if (std::strstr(line, "->") != nullptr) {
        return 0;
    }
    char kind[16];
    long pid = 0;
    unsigned major_number = 0;
    unsigned minor_number = 0;
    unsigned long inode = 0;
    if (std::sscanf(line, "%*d: %15s %*s %*s %ld %x:%x:%lu", kind, &pid, &major_number,
                    &minor_number, &inode) != 5) {
        return 0;
    }
    const bool same_file = major_number == major(st.st_dev) && minor_number == minor(st.st_dev) &&
                           inode == static_cast<unsigned long>(st.st_ino);
    return std::strcmp(kind, "FLOCK") == 0 && same_file && pid > 0 ? pid : 0;
}

} // namespace

device_flock_result device_flock_take(int fd) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        return device_flock_result::taken;
    }
    return errno == EWOULDBLOCK ? device_flock_result::held : device_flock_result::failed;
}

long device_flock_holder(const char* path) {
    struct stat st {};
    if (::stat(path, &st) != 0) {
        return 0;
    }
    std::FILE* list = std::fopen(locks_list, "re");
    if (list == nullptr) {
        return 0;
    }
    char line[256];
    long holder = 0;
    while (holder == 0 && std::fgets(line, sizeof line, list) != nullptr) {
        holder = holder_in_line(line, st);
    }
    std::fclose(list);
    return holder;
}
