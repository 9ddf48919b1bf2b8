// A file written whole or not at all: the temporary file beside the target, synced, closed and
// renamed over it, each step checked; in place what a rename cannot replace.
#include "report/whole_file.h"

#include "platform/checked_output.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t permission_bits = 07777;
// What an ordinary new file is given before the umask takes its part.
constexpr mode_t new_file_mode = 0666;
// mkstemp's pattern at the end of the temporary file's name.
constexpr char temp_pattern[] = ".XXXXXX";

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Standard output or standard error when `st` is the file it writes to; nullptr otherwise.
std::FILE* standard_stream_of(const struct stat& st) {
    for (std::FILE* stream : {stdout, stderr}) {
        struct stat s {};
        if (::fstat(::fileno(stream), &s) == 0 && s.st_dev == st.st_dev && s.st_ino == st.st_ino) {
            return stream;
        }
    }
    return nullptr;
}

mode_t new_file_permissions() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return new_file_mode & ~mask;
}

// Through the stream's own descriptor, after what the stream has written: a second open of
// its file would start at its beginning.
bool write_through(std::FILE* stream, std::string_view bytes, int& error) {
    if (!checked_flush(stream) || !write_all(::fileno(stream), bytes)) {
        error = errno;
        return false;
    }
    return true;
}

bool write_in_place(const std::string& path, std::string_view bytes, int& error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, new_file_mode);
    if (fd < 0) {
        error = errno;
        return false;
    }
    const bool written = write_all(fd, bytes);
    error = errno;
    if (::close(fd) != 0 && written) {
        error = errno;
        return false;
    }
    return written;
}

// The temporary file for `target`: in its directory, so that the rename stays on one file
// system, and hidden there.
std::string temp_name_for(const std::string& target) {
    const std::size_t slash = target.rfind('/');
    const std::size_t name_at = slash == std::string::npos ? 0 : slash + 1;
    return target.substr(0, name_at) + "." + target.substr(name_at) + temp_pattern;
}

// `bytes` into the temporary file `fd`, on the disk, with the permissions `mode`.
bool fill_temp(int fd, std::string_view bytes, mode_t mode) {
    return ::fchmod(fd, mode) == 0 && write_all(fd, bytes) && ::fsync(fd) == 0;
}

bool replace(const std::string& target, mode_t mode, std::string_view bytes, int& error) {
    std::string temp = temp_name_for(target);
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return false;
    }
    bool ok = fill_temp(fd, bytes, mode);
    error = errno;
    if (::close(fd) != 0 && ok) {
        error = errno;
        ok = false;
    }
    if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
        error = errno;
        ok = false;
    }
    if (!ok) {
        ::unlink(temp.c_str());
    }
    return ok;
}

// The file a symbolic link leads to, for the rename to replace it and leave the link.
std::string resolved(const std::string& path) {
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr),
                                                           &std::free);
    return real ? std::string(real.get()) : path;
}

} // namespace

bool write_whole_file(const std::string& path, std::string_view bytes, int& error) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            error = errno;
            return false;
        }
        return replace(path, new_file_permissions(), bytes, error);
    }
    const bool link = S_ISLNK(st.st_mode);
    // A link that leads nowhere: its target is made where it points.
    if (link && ::stat(path.c_str(), &st) != 0) {
        return write_in_place(path, bytes, error);
    }
    if (std::FILE* stream = standard_stream_of(st); stream != nullptr) {
        return write_through(stream, bytes, error);
    }
    if (S_ISDIR(st.st_mode)) {
        error = EISDIR;
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        return write_in_place(path, bytes, error);
    }
    return replace(link ? resolved(path) : path, st.st_mode & permission_bits, bytes, error);
}
