// Text files read as DOS text mode reads them: CR LF becomes LF and a 0x1A byte ends the
// file, so files written on DOS and on Linux read alike. A file that may never end (a FIFO, a
// device) gives way to a break request: its read stops as at a read error.
#include "ground/text_file.h"

#include "platform/break_signals.h"
#include "platform/data_charset.h"

#include <array>
#include <cstring>
#include <sys/stat.h>

namespace {

// DOS marks the end of a text file with Ctrl-Z; whatever follows it is not text.
constexpr int end_of_text = 0x1A;
// A line of at most this many bytes (its line end included) holds nothing.
constexpr std::size_t empty_line_bytes = 1;
// The data files open at once: the group file, kvd.cfg, names.kvd, a dictionary and a message
// file are each closed before the next is opened; kvd-check holds a few more.
constexpr std::size_t endless_room = 8;

// The open streams of files that are not regular files: their reading may block for good (a
// FIFO without data) or never reach an end (/dev/zero), so a break must stop it. A regular
// file ends by itself and is read whole, so that a signal never makes a good file broken.
// The stream itself cannot tell: under KVDCHARSET it is the conversion's, with no descriptor.
std::array<std::FILE*, endless_room> endless_streams{};

void note_endless(std::FILE* f) {
    for (std::FILE*& slot : endless_streams) {
        if (slot == nullptr) {
            slot = f;
            return;
        }
    }
}

void forget_endless(std::FILE* f) {
    for (std::FILE*& slot : endless_streams) {
        if (slot == f) {
            slot = nullptr;
        }
    }
}

bool is_endless(std::FILE* f) {
    for (const std::FILE* slot : endless_streams) {
        if (slot == f) {
            return true;
        }
    }
    return false;
}

// A read that a break request stops: the line read so far is dropped, as fgets drops it at a
// read error, and the end-of-file indicator stays clear, so the reader takes the file for a
// broken one and the run goes on to the break.
bool broken_off(std::FILE* f) {
    return break_request_pending() && is_endless(f);
}

// Leaves the stream with its end-of-file indicator set, as at the physical end, so that
// text_at_end and the read loops treat a 0x1A exactly like the end.
void skip_to_end(std::FILE* f) {
    if (std::fseek(f, 0, SEEK_END) == 0 && std::getc(f) == EOF) {
        return;
    }
    while (std::getc(f) != EOF) {
    }
}

} // namespace

std::FILE* text_open(const char* path) {
    struct stat st {};
    if (stat(path, &st) != 0 || S_ISDIR(st.st_mode)) {
        return nullptr;
    }
    const bool endless = !S_ISREG(st.st_mode);
    // The open of a FIFO waits for a writer: once a break is asked for, it is not begun (a
    // signal during that wait ends it with EINTR, and fopen fails).
    if (endless && break_request_pending()) {
        return nullptr;
    }
    // In the data files' character set (KVDCHARSET), converted to Shift-JIS when it is another.
    std::FILE* f = data_file_open(path);
    if (f != nullptr && endless) {
        note_endless(f);
    }
    return f;
}

char* text_read_line(char* buf, int limit, std::FILE* f) {
    if (broken_off(f)) {
        return nullptr;
    }
    int n = 0;
    while (n < limit - 1) {
        int c = std::getc(f);
        if (c == EOF) {
            // A read error (a blocked read ended by a signal among them) cuts the line.
            if (std::ferror(f) != 0 || broken_off(f)) {
                return nullptr;
            }
            break;
        }
        if (c == end_of_text) {
            skip_to_end(f);
            break;
        }
        if (c == '\r') {
            const int next = std::getc(f);
            if (next == '\n') {
                c = '\n';
            } else if (next != EOF) {
                std::ungetc(next, f);
            }
        }
        buf[n++] = static_cast<char>(c);
        if (c == '\n') {
            break;
        }
    }
    if (n == 0 || broken_off(f)) {
        return nullptr;
    }
    buf[n] = '\0';
    return buf;
}

bool text_at_end(std::FILE* f) {
    return std::feof(f) != 0;
}

bool text_line_is_empty(const char* line) {
    return line[0] == ';' || std::strlen(line) <= empty_line_bytes;
}

void text_rewind(std::FILE* f) {
    std::rewind(f);
}

void text_close(std::FILE* f) {
    forget_endless(f);
    std::fclose(f);
}
