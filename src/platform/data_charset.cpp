// Data files in another character set than Shift-JIS: the whole file is decoded from the
// declared set (glibc iconv) into code points and encoded again, character by character, in
// code page 932 (Windows-31J, the DOS code page, so that ～, －, ① and both ¥ and \ have
// their DOS bytes); the reader gets that text through a stdio stream of its own.
#include "platform/data_charset.h"

#include "platform/text_conversion.h"
#include "platform/user_charset.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string_view>
#include <sys/stat.h>

namespace {

constexpr const char dos_codeset[] = "CP932";
constexpr const char code_points[] = "UTF-32LE";
constexpr std::uint32_t byte_order_mark = 0xFEFF;
constexpr std::uint32_t line_feed = 0x0A;
constexpr std::uint32_t end_of_text = 0x1A; // Ctrl-Z: DOS text mode's end of the file
constexpr std::uint32_t last_ascii = 0x7F;
constexpr std::size_t code_point_bytes = 4;
constexpr unsigned bits_per_byte = 8;

const char* declared_codeset() {
    const char* name = std::getenv("KVDCHARSET");
    return name != nullptr && name[0] != '\0' ? name : nullptr;
}

// A text converted to code page 932 as far as it goes; where it stops, why.
struct conversion {
    std::string text;
    bool whole = true;
    unsigned line = 1;   // the line where it stopped, counting from 1
    std::string failure; // what stopped it, for the user
};

std::string hex(std::uint32_t value, int digits) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%0*X", digits, static_cast<unsigned>(value));
    return buffer;
}

// The code point `cp` as UTF-32LE bytes.
std::string utf32_of(std::uint32_t cp) {
    std::string utf32(code_point_bytes, '\0');
    for (std::size_t i = 0; i < code_point_bytes; ++i) {
        utf32[i] = static_cast<char>((cp >> (bits_per_byte * i)) & 0xFFu);
    }
    return utf32;
}

// The character `cp` as the user reads it, with its code point.
std::string describe(std::uint32_t cp) {
    std::string shown;
    text_conversion((user_codeset() + "//TRANSLIT").c_str(), code_points)
        .append_whole(utf32_of(cp), shown);
    return "\"" + shown + "\" (U+" + hex(cp, 4) + ")";
}

// Decodes `in` from `codeset` into code points; stops at bytes that are not text of that set.
bool decode(const std::string& in, const char* codeset, std::u32string& out, conversion& c) {
    text_conversion to_points(code_points, codeset);
    if (!to_points.is_open()) {
        c.whole = false;
        c.failure = std::string("KVDCHARSET names no character set iconv knows: ") + codeset;
        return false;
    }
    std::string bytes;
    const std::size_t taken = to_points.append(in, bytes);
    const bool done = taken == in.size();
    const std::size_t decoded = bytes.size() / code_point_bytes;
    for (std::size_t i = 0; i < decoded; ++i) {
        std::uint32_t cp = 0;
        for (std::size_t b = 0; b < code_point_bytes; ++b) {
            cp |= static_cast<std::uint32_t>(
                      static_cast<unsigned char>(bytes[i * code_point_bytes + b]))
                  << (bits_per_byte * b);
        }
        out.push_back(cp);
    }
    if (!done) {
        c.whole = false;
        c.failure =
            "byte 0x" + hex(static_cast<unsigned char>(in[taken]), 2) + " is not " + codeset;
    }
    return done;
}

// Encodes one code point in code page 932; false when it has no form there.
bool encode(text_conversion& to_dos, std::uint32_t cp, std::string& out) {
    if (cp <= last_ascii) {
        out.push_back(static_cast<char>(cp));
        return true;
    }
    return to_dos.append_whole(utf32_of(cp), out);
}

// Encodes the code points of `text` in code page 932 into c.text, up to the first that has no
// form there; a leading byte order mark is dropped.
void encode_text(const std::u32string& text, conversion& c) {
    text_conversion to_dos(dos_codeset, code_points);
    if (!to_dos.is_open()) {
        c.whole = false;
        c.failure = "no conversion to code page 932";
        return;
    }
    std::size_t i = 0;
    if (!text.empty() && text.front() == byte_order_mark) {
        i = 1;
    }
    for (; i < text.size(); ++i) {
        if (!encode(to_dos, text[i], c.text)) {
            c.whole = false;
            c.failure = describe(text[i]) + " has no Shift-JIS form";
            return;
        }
        if (text[i] == line_feed) {
            ++c.line;
        }
    }
}

// The command line's text in code page 932, as far as it converts.
conversion to_dos_text(const std::string& in, const char* codeset) {
    conversion c;
    std::u32string text;
    decode(in, codeset, text, c);
    encode_text(text, c);
    return c;
}

// A data file's text in code page 932. DOS text mode reads nothing after a 0x1A, so what
// follows it cannot break the file. A conversion that stops keeps only the lines before the
// one where it stopped: a reader must never take part of a line as if it were the whole of
// it (a nickname's entry cut before its message, a dictionary entry cut in its digits).
conversion to_dos_file_text(const std::string& in, const char* codeset) {
    conversion c;
    std::u32string text;
    decode(in, codeset, text, c);
    if (const std::size_t end = text.find(end_of_text); end != std::u32string::npos) {
        text.resize(end + 1);
        c.whole = true;
        c.failure.clear();
    }
    encode_text(text, c);
    if (!c.whole) {
        // 0x0A is never the second byte of a code page 932 character.
        const std::size_t last_line_end = c.text.rfind('\n');
        c.text.resize(last_line_end == std::string::npos ? 0 : last_line_end + 1);
    }
    return c;
}

// The converted text of one open file, read through fopencookie; past its end a read error
// when the conversion stopped short.
struct converted_file {
    std::string path;
    conversion c;
    std::size_t at = 0;
};

void tell_once(const converted_file& f) {
    static std::set<std::string> told;
    if (!told.insert(f.path).second) {
        return;
    }
    std::fprintf(stderr, "KVDCHARSET: \"%s\" line %u: %s; the file reads as broken there.\n",
                 f.path.c_str(), f.c.line, f.c.failure.c_str());
    std::fflush(stderr);
}

ssize_t read_converted(void* cookie, char* buf, std::size_t size) {
    auto* f = static_cast<converted_file*>(cookie);
    const std::size_t left = f->c.text.size() - f->at;
    if (left == 0 && !f->c.whole) {
        tell_once(*f);
        errno = EILSEQ;
        return -1;
    }
    const std::size_t n = left < size ? left : size;
    std::memcpy(buf, f->c.text.data() + f->at, n);
    f->at += n;
    return static_cast<ssize_t>(n);
}

int seek_converted(void* cookie, off64_t* offset, int whence) {
    auto* f = static_cast<converted_file*>(cookie);
    const auto size = static_cast<off64_t>(f->c.text.size());
    off64_t base = 0;
    if (whence == SEEK_CUR) {
        base = static_cast<off64_t>(f->at);
    } else if (whence == SEEK_END) {
        base = size;
    }
    const off64_t to = base + *offset;
    if (to < 0 || to > size) {
        errno = EINVAL;
        return -1;
    }
    f->at = static_cast<std::size_t>(to);
    *offset = to;
    return 0;
}

int close_converted(void* cookie) {
    delete static_cast<converted_file*>(cookie);
    return 0;
}

bool read_whole(const char* path, std::string& bytes) {
    std::FILE* raw = std::fopen(path, "rb");
    if (raw == nullptr) {
        return false;
    }
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, raw)) > 0;) {
        bytes.append(buffer, n);
    }
    const bool read = std::ferror(raw) == 0;
    std::fclose(raw);
    return read;
}

bool has_high_byte(std::string_view s) {
    for (const char c : s) {
        if (static_cast<unsigned char>(c) > last_ascii) {
            return true;
        }
    }
    return false;
}

} // namespace

std::FILE* data_file_open(const char* path) {
    const char* codeset = declared_codeset();
    if (codeset == nullptr) {
        return std::fopen(path, "rb");
    }
    std::string bytes;
    if (!read_whole(path, bytes)) {
        return nullptr;
    }
    auto* f = new converted_file{path, to_dos_file_text(bytes, codeset)};
    const cookie_io_functions_t io{read_converted, nullptr, seek_converted, close_converted};
    std::FILE* stream = ::fopencookie(f, "rb", io);
    if (stream == nullptr) {
        delete f;
    }
    return stream;
}

bool data_name_on_host(const char* name, std::string& host_name) {
    if (!has_high_byte(name)) {
        return false;
    }
    std::string codeset;
    if (const char* declared = declared_codeset(); declared != nullptr) {
        codeset = declared;
    } else {
        codeset = locale_codeset();
        if (codeset_is_plain_ascii(codeset)) {
            return false;
        }
    }
    if (codeset_is_shift_jis(codeset)) {
        return false;
    }
    return text_conversion(codeset.c_str(), dos_codeset).append_whole(name, host_name);
}

bool command_text_to_sjis(const char* text, std::string& out, std::string& bad) {
    const std::string codeset = locale_codeset();
    if (codeset_is_plain_ascii(codeset) || codeset_is_shift_jis(codeset)) {
        out = text;
        return true;
    }
    const conversion c = to_dos_text(text, codeset.c_str());
    out = c.text;
    bad = c.failure;
    return c.whole;
}

bool message_argument_to_sjis(int argc, char** argv, const char* program) {
    constexpr int message_argc = 3; // program GROUPFILE MESSAGE
    if (argc != message_argc) {
        return true;
    }
    std::string converted;
    std::string bad;
    if (!command_text_to_sjis(argv[2], converted, bad)) {
        std::fprintf(stderr, "%s: the message's %s.\n", program, bad.c_str());
        return false;
    }
    if (converted.size() <= std::strlen(argv[2])) {
        std::memcpy(argv[2], converted.c_str(), converted.size() + 1);
    }
    return true;
}
