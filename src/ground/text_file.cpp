// Text files read as DOS text mode reads them: CR LF becomes LF and a 0x1A byte ends the
// file, so files written on DOS and on Linux read alike.
#include "ground/text_file.h"

#include "platform/data_charset.h"

#include <cstring>
#include <sys/stat.h>

namespace {

// DOS marks the end of a text file with Ctrl-Z; whatever follows it is not text.
constexpr int end_of_text = 0x1A;
// A line of at most this many bytes (its line end included) holds nothing.
constexpr std::size_t empty_line_bytes = 1;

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
    // In the data files' character set (KVDCHARSET), converted to Shift-JIS when it is another.
    return data_file_open(path);
}

char* text_read_line(char* buf, int limit, std::FILE* f) {
    int n = 0;
    while (n < limit - 1) {
        int c = std::getc(f);
        if (c == EOF) {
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
    if (n == 0) {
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
    std::fclose(f);
}
