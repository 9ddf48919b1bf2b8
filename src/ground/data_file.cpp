// The search rule for data files: in the current directory, then under dir_prefix, each time
// as named or else as DOS would have found the name ("\" as separator, any case); and why a
// file that is there cannot be read.
#include "ground/data_file.h"

#include "ground/run_state.h"
#include "ground/sj.h"
#include "ground/text_file.h"
#include "platform/data_charset.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool exists(const char* path) {
    struct stat st {};
    return lstat(path, &st) == 0;
}

// DOS folds file names to upper case letter by letter; the second byte of a double-byte
// character is part of the character and is never folded.
bool same_dos_name(const char* a, const char* b) {
    while (*a != '\0' && *b != '\0') {
        const auto ca = static_cast<unsigned char>(*a);
        const auto cb = static_cast<unsigned char>(*b);
        if (sj_is_lead(ca) && a[1] != '\0') {
            if (ca != cb || a[1] != b[1]) {
                return false;
            }
            a += 2;
            b += 2;
            continue;
        }
        const auto fa = (ca >= 'a' && ca <= 'z') ? ca - ('a' - 'A') : ca;
        const auto fb = (cb >= 'a' && cb <= 'z') ? cb - ('a' - 'A') : cb;
        if (fa != fb) {
            return false;
        }
        ++a;
        ++b;
    }
    return *a == *b;
}

// Replaces the component path[start, end) by the one entry of its directory whose name
// matches it case-blind; false when there is no such entry or more than one.
bool match_component(char* path, std::size_t start, std::size_t end) {
    const char saved_end = path[end];
    path[end] = '\0';
    const char* component = path + start;
    const char* dir = ".";
    char saved_sep = '\0';
    if (start == 1) {
        dir = "/";
    } else if (start > 1) {
        saved_sep = path[start - 1];
        path[start - 1] = '\0';
        dir = path;
    }
    DIR* d = opendir(dir);
    char found[NAME_MAX + 1] = "";
    int matches = 0;
    if (d != nullptr) {
        for (dirent* e = readdir(d); e != nullptr; e = readdir(d)) {
            if (std::strlen(e->d_name) < sizeof found && same_dos_name(e->d_name, component)) {
                std::strcpy(found, e->d_name);
                ++matches;
            }
        }
        closedir(d);
    }
    if (start > 1) {
        path[start - 1] = saved_sep;
    }
    if (matches == 1) {
        std::memcpy(path + start, found, end - start);
    }
    path[end] = saved_end;
    return matches == 1;
}

// Rewrites path in place into the name DOS would have opened: every "\" separator read as
// "/" (a 0x5C that is the second byte of a double-byte character stays), then each component
// that does not exist as written replaced by its one case-blind match. False when some
// component cannot be matched.
bool to_linux_name(char* path) {
    for (char* p = path; *p != '\0'; ++p) {
        if (sj_is_lead(static_cast<unsigned char>(*p)) && p[1] != '\0') {
            ++p;
        } else if (*p == '\\') {
            *p = '/';
        }
    }
    const std::size_t len = std::strlen(path);
    std::size_t start = 0;
    while (start < len) {
        std::size_t end = start;
        while (end < len && path[end] != '/') {
            ++end;
        }
        const std::size_t n = end - start;
        const bool dot = (n == 1 && path[start] == '.') ||
                         (n == 2 && path[start] == '.' && path[start + 1] == '.');
        if (n > 0 && !dot) {
            const char saved = path[end];
            path[end] = '\0';
            const bool there = exists(path);
            path[end] = saved;
            if (!there && !match_component(path, start, end)) {
                return false;
            }
        }
        start = end + 1;
    }
    return true;
}

// Copies a followed by b into `into`; false when they do not fit.
bool join(char* into, const char* a, const char* b) {
    const std::size_t la = std::strlen(a);
    const std::size_t lb = std::strlen(b);
    if (la + lb >= line_capacity) {
        return false;
    }
    std::memmove(into + la, b, lb + 1);
    std::memmove(into, a, la);
    return true;
}

// What one place gave: the open file, or why not (ENOENT: nothing of that name is there).
struct found_file {
    std::FILE* file = nullptr;
    int fault = ENOENT;
};

// No file by that name is at that place: the next place is looked at.
bool absent(int fault) {
    return fault == ENOENT || fault == ENOTDIR || fault == ENAMETOOLONG;
}

// Why `path`, which text_open refused, cannot be read: a directory (which fopen would open on
// Linux, its reads failing with EISDIR), what stat or open says, or else an I/O error (the
// file opens but its reading could not begin).
int why_unopened(const char* path) {
    struct stat st {};
    if (stat(path, &st) != 0) {
        return errno;
    }
    if (S_ISDIR(st.st_mode)) {
        return EISDIR;
    }
    // O_NONBLOCK: a FIFO must not hold the search up.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    close(fd);
    return EIO;
}

found_file open_path(const char* path) {
    found_file found;
    found.file = text_open(path);
    if (found.file == nullptr) {
        found.fault = why_unopened(path);
    }
    return found;
}

// Opens dir followed by name, spelt exactly or, when nothing is there by that spelling, as DOS
// would have matched it.
found_file open_in(const char* dir, const char* name, char* into) {
    if (!join(into, dir, name)) {
        return {};
    }
    if (const found_file exact = open_path(into); !absent(exact.fault) || exact.file != nullptr) {
        return exact;
    }
    return to_linux_name(into) ? open_path(into) : found_file{};
}

// A file the search found, or one that is there and cannot be read when the search stops at
// it; otherwise the search goes on.
bool search_ends(const found_file& found, bool stop_at_unreadable) {
    return found.file != nullptr || (stop_at_unreadable && !absent(found.fault));
}

// On DOS a name matches in any case, so the current directory is searched whole, in either
// spelling, before the prefix directory is looked at.
found_file open_as_spelled(const char* name, char* into, bool stop_at_unreadable) {
    if (const found_file here = open_in("", name, into); search_ends(here, stop_at_unreadable)) {
        return here;
    }
    return open_in(rs.dir_prefix != nullptr ? rs.dir_prefix : "", name, into);
}

found_file search(const char* name, char* into, bool stop_at_unreadable) {
    if (const found_file found = open_as_spelled(name, into, stop_at_unreadable);
        search_ends(found, stop_at_unreadable)) {
        return found;
    }
    // Names held in data files written in another character set (KVDCHARSET), or typed on a
    // UTF-8 terminal, are here in code page 932; the file system spells them as written.
    std::string host_name;
    if (!data_name_on_host(name, host_name)) {
        return {};
    }
    return open_as_spelled(host_name.c_str(), into, stop_at_unreadable);
}

} // namespace

// The seed's readers take a file that cannot be read for one that is not there and look on,
// as DOS, where a file that is there always opens, did.
std::FILE* open_data_file(const char* name, char* into) {
    return search(name, into, false).file;
}

std::FILE* open_data_file_checked(const char* name, char* into, int& error) {
    const found_file found = search(name, into, true);
    error = found.file != nullptr ? 0 : absent(found.fault) ? ENOENT : found.fault;
    return found.file;
}
