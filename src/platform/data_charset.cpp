// Data files in another character set than Shift-JIS, converted as the reader reads them: the
// file is decoded from the declared set (glibc iconv) into code points and encoded again in
// code page 932 (Windows-31J, the DOS code page, so that ～, －, ① and both ¥ and \ have
// their DOS bytes), a line at a time, and handed to the reader through a stdio stream of its
// own. However long the file (a FIFO, /dev/zero), the stream holds a few pieces of it.
#include "platform/data_charset.h"

#include "platform/text_conversion.h"
#include "platform/user_charset.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iconv.h>
#include <set>
#include <string_view>
#include <unistd.h>

namespace {

constexpr const char dos_codeset[] = "CP932";
// glibc's wchar_t is a code point (ISO 10646) in the host's byte order; iconv converts from and
// to it by its fastest paths, several times faster than through UTF-32LE.
constexpr const char code_points[] = "WCHAR_T";
constexpr std::uint32_t byte_order_mark = 0xFEFF;
constexpr std::uint32_t last_ascii = 0x7F;
constexpr std::size_t code_point_bytes = sizeof(wchar_t);
#ifndef __STDC_ISO_10646__
#error "wchar_t must hold ISO 10646 code points"
#endif
constexpr char end_of_text = 0x1A; // Ctrl-Z: DOS text mode's end of the file

// A reader's line: what one fgets with the readers' limit takes (the LF included).
constexpr std::size_t reader_line_bytes = data_line_read_limit - 1;
// The pieces a converted file is read and held in: the file's bytes, their code points, and
// their code page 932 text (a reader's line, CR LF and a split character at most, plus one
// piece of conversion).
constexpr std::size_t raw_piece_bytes = 8192;
constexpr std::size_t code_point_piece_bytes = 8192;
constexpr std::size_t text_piece_bytes = 8192;
static_assert(text_piece_bytes > 2 * (reader_line_bytes + 2));

const char* declared_codeset() {
    const char* name = std::getenv("KVDCHARSET");
    return name != nullptr && name[0] != '\0' ? name : nullptr;
}

std::string hex(std::uint32_t value, int digits) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%0*X", digits, static_cast<unsigned>(value));
    return buffer;
}

// The code point `cp` as the bytes of a wchar_t.
std::string code_point_bytes_of(std::uint32_t cp) {
    const auto wide = static_cast<wchar_t>(cp);
    return std::string(reinterpret_cast<const char*>(&wide), code_point_bytes);
}

// The code point whose wchar_t starts at `bytes` (not necessarily aligned).
std::uint32_t code_point_at(const char* bytes) {
    wchar_t wide = 0;
    std::memcpy(&wide, bytes, code_point_bytes);
    return static_cast<std::uint32_t>(wide);
}

// The character `cp` as the user reads it, with its code point.
std::string describe(std::uint32_t cp) {
    std::string shown;
    text_conversion((user_codeset() + "//TRANSLIT").c_str(), code_points)
        .append_whole(code_point_bytes_of(cp), shown);
    return "\"" + shown + "\" (U+" + hex(cp, 4) + ")";
}

std::string not_text(unsigned char byte, const char* codeset) {
    return "byte 0x" + hex(byte, 2) + " is not " + codeset;
}

std::string unknown_codeset(const char* codeset) {
    return std::string("KVDCHARSET names no character set iconv knows: ") + codeset;
}

// ---- The command line's message: one short text, converted whole.

// A text converted to code page 932 as far as it goes; where it stops, why.
struct conversion {
    std::string text;
    bool whole = true;
    std::string failure; // what stopped it, for the user
};

// Decodes `in` from `codeset` into code points; stops at bytes that are not text of that set.
void decode(const std::string& in, const char* codeset, std::u32string& out, conversion& c) {
    text_conversion to_points(code_points, codeset);
    if (!to_points.is_open()) {
        c.whole = false;
        c.failure = unknown_codeset(codeset);
        return;
    }
    std::string bytes;
    const std::size_t taken = to_points.append(in, bytes);
    for (std::size_t i = 0; i + code_point_bytes <= bytes.size(); i += code_point_bytes) {
        out.push_back(code_point_at(bytes.data() + i));
    }
    if (taken != in.size()) {
        c.whole = false;
        c.failure = not_text(static_cast<unsigned char>(in[taken]), codeset);
    }
}

// Encodes one code point in code page 932; false when it has no form there.
bool encode(text_conversion& to_dos, std::uint32_t cp, std::string& out) {
    if (cp <= last_ascii) {
        out.push_back(static_cast<char>(cp));
        return true;
    }
    return to_dos.append_whole(code_point_bytes_of(cp), out);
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

// ---- A data file: converted in pieces as it is read.

// Bytes held between two steps of the conversion: those before `at` are taken, those from
// `at` to `end` wait for the next step.
template <std::size_t capacity> struct piece {
    std::array<char, capacity> bytes;
    std::size_t at = 0;
    std::size_t end = 0;

    std::size_t held() const { return end - at; }
    std::size_t room() const { return capacity - end; }
    // Moves the bytes held to the front, so that the room behind them is the most there is.
    void compact() {
        std::memmove(bytes.data(), bytes.data() + at, held());
        end -= at;
        at = 0;
    }
    void clear() { at = end = 0; }
};

// How one step of iconv ended.
enum class converted { all, output_full, input_incomplete, input_invalid };

// An iconv conversion kept open over the pieces of one file, so that a character split across
// two reads and the shift state of a stateful set carry over from piece to piece.
class piece_conversion {
  public:
    piece_conversion(const char* to, const char* from) : cd_(::iconv_open(to, from)) {}
    ~piece_conversion() {
        if (is_open()) {
            ::iconv_close(cd_);
        }
    }
    piece_conversion(const piece_conversion&) = delete;
    piece_conversion& operator=(const piece_conversion&) = delete;

    bool is_open() const { return cd_ != invalid; }
    void reset() {
        if (is_open()) {
            ::iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        }
    }

    // Converts the bytes `in` holds into the room `out` has, as far as both go; on
    // input_invalid, in.at is the first byte that did not convert.
    template <std::size_t in_capacity, std::size_t out_capacity>
    converted convert(piece<in_capacity>& in, piece<out_capacity>& out) {
        char* from = in.bytes.data() + in.at;
        std::size_t from_left = in.held();
        char* to = out.bytes.data() + out.end;
        std::size_t to_left = out.room();
        const bool done = ::iconv(cd_, &from, &from_left, &to, &to_left) != failed;
        const int error = errno;
        in.at = static_cast<std::size_t>(from - in.bytes.data());
        out.end = static_cast<std::size_t>(to - out.bytes.data());
        if (done) {
            return converted::all;
        }
        if (error == E2BIG) {
            return converted::output_full;
        }
        return error == EINVAL ? converted::input_incomplete : converted::input_invalid;
    }

  private:
    static inline const iconv_t invalid = reinterpret_cast<iconv_t>(-1);
    static constexpr std::size_t failed = static_cast<std::size_t>(-1);
    iconv_t cd_;
};

// Where a step of the conversion stands: it has given more, or it gives no more because the
// file ended, a character does not convert (sticky), or reading it failed (tried again on the
// next read: an interrupted read is not the file's fault).
enum class flow { more, end, failed, read_error };

// One open data file under conversion. The text piece holds, from text.at, the reader's next
// line (from text.at to line_end once it is whole, its text checked) and what follows it.
struct converted_file {
    converted_file(const char* path_, int fd_, const char* codeset_)
        : path(path_), codeset(codeset_), fd(fd_), to_points(code_points, codeset_),
          to_dos(dos_codeset, code_points) {
        start();
    }
    ~converted_file() { ::close(fd); }
    converted_file(const converted_file&) = delete;
    converted_file& operator=(const converted_file&) = delete;

    // As at the file's first byte.
    void start() {
        raw.clear();
        points.clear();
        text.clear();
        to_points.reset();
        to_dos.reset();
        decoding = flow::more;
        encoding = flow::more;
        if (!to_points.is_open()) {
            decoding = flow::failed;
            failure = unknown_codeset(codeset.c_str());
        } else if (!to_dos.is_open()) {
            decoding = flow::failed;
            failure = "no conversion to code page 932";
        }
        first_point = true;
        line_end = 0;
        ended = false;
        line = 1;
        offset = 0;
    }

    std::string path;
    std::string codeset;
    int fd;
    piece_conversion to_points;
    piece_conversion to_dos;
    piece<raw_piece_bytes> raw;
    piece<code_point_piece_bytes> points;
    piece<text_piece_bytes> text;
    flow decoding = flow::more; // what follows the code points held
    flow encoding = flow::more; // what follows the text held
    std::string failure;        // why a step failed, for the user
    int read_errno = 0;         // why the last read of the file failed
    bool first_point = true;    // the next code point is the file's first (a BOM is dropped)
    std::size_t line_end = 0;   // the end of the checked line in text; at text.at: none
    bool ended = false;         // the checked line is the last: the file's end or a 0x1A
    unsigned line = 1;          // the file's line where the next line to check starts
    off64_t offset = 0;         // the stream's position: bytes handed to stdio
};

flow read_file(converted_file& f) {
    f.raw.compact();
    const ssize_t n = ::read(f.fd, f.raw.bytes.data() + f.raw.end, f.raw.room());
    if (n < 0) {
        f.read_errno = errno;
        return flow::read_error;
    }
    if (n == 0) {
        return flow::end;
    }
    f.raw.end += static_cast<std::size_t>(n);
    return flow::more;
}

// Fills the empty code point piece with at least one code point, or says why it cannot.
flow decode_more(converted_file& f) {
    f.points.clear();
    while (f.decoding == flow::more) {
        if (f.raw.held() > 0 && f.to_points.convert(f.raw, f.points) == converted::input_invalid) {
            f.decoding = flow::failed;
            f.failure =
                not_text(static_cast<unsigned char>(f.raw.bytes[f.raw.at]), f.codeset.c_str());
        }
        if (f.points.held() > 0) {
            return flow::more;
        }
        if (f.decoding != flow::more) {
            break;
        }
        const flow read = read_file(f);
        if (read == flow::read_error) {
            return read;
        }
        if (read == flow::end && f.raw.held() > 0) {
            // The file ends inside a character.
            f.decoding = flow::failed;
            f.failure =
                not_text(static_cast<unsigned char>(f.raw.bytes[f.raw.at]), f.codeset.c_str());
        } else if (read == flow::end) {
            f.decoding = flow::end;
        }
    }
    return f.decoding;
}

void drop_byte_order_mark(converted_file& f) {
    if (!f.first_point || f.points.held() < code_point_bytes) {
        return;
    }
    f.first_point = false;
    if (code_point_at(f.points.bytes.data() + f.points.at) == byte_order_mark) {
        f.points.at += code_point_bytes;
    }
}

// Appends at least one byte of code page 932 text to the text piece, or says why it cannot.
flow encode_more(converted_file& f) {
    while (f.encoding == flow::more) {
        if (f.points.held() == 0) {
            if (const flow decoded = decode_more(f); decoded != flow::more) {
                return decoded;
            }
        }
        drop_byte_order_mark(f);
        const std::size_t before = f.text.end;
        if (f.to_dos.convert(f.points, f.text) == converted::input_invalid) {
            f.encoding = flow::failed;
            f.failure = describe(code_point_at(f.points.bytes.data() + f.points.at)) +
                        " has no Shift-JIS form";
        }
        if (f.text.end > before) {
            return flow::more;
        }
    }
    return f.encoding;
}

// Where the reader's line that starts `text` ends, as text_read_line reads it: after its LF
// (CR LF read as one byte), after a 0x1A, or after reader_line_bytes bytes. 0 when `text`
// does not yet hold the whole of it (a CR last: the byte after it decides).
struct line_scan {
    std::size_t length = 0;
    bool end_of_text = false;
};

// Byte by byte, as the reader reads.
line_scan scan_line_exactly(const char* text, std::size_t held) {
    std::size_t bytes_read = 0;
    for (std::size_t i = 0; i < held; ++i) {
        if (text[i] == '\n') {
            return {i + 1};
        }
        if (text[i] == end_of_text) {
            return {i + 1, true};
        }
        if (text[i] == '\r' && i + 1 == held) {
            return {};
        }
        if (text[i] == '\r' && text[i + 1] == '\n') {
            return {i + 2};
        }
        if (++bytes_read == reader_line_bytes) {
            return {i + 1};
        }
    }
    return {};
}

// The same, by memchr's fast search where the line holds neither a CR nor a 0x1A (nearly
// every line of a file written on Linux): the conversion's cost per byte is mostly this.
line_scan scan_line(const char* text, std::size_t held) {
    const std::size_t span = std::min(held, reader_line_bytes);
    const void* line_feed = std::memchr(text, '\n', span);
    const std::size_t length =
        line_feed != nullptr
            ? static_cast<std::size_t>(static_cast<const char*>(line_feed) - text) + 1
            : span;
    if (std::memchr(text, '\r', length) != nullptr ||
        std::memchr(text, end_of_text, length) != nullptr) {
        return scan_line_exactly(text, held);
    }
    if (line_feed == nullptr && span < reader_line_bytes) {
        return {};
    }
    return {length};
}

// Takes the reader's next line when the text piece holds the whole of it, converted and so
// checked: from text.at to line_end it may be handed over.
bool take_whole_line(converted_file& f) {
    const line_scan scan = scan_line(f.text.bytes.data() + f.text.at, f.text.held());
    if (scan.length == 0) {
        return false;
    }
    f.line_end = f.text.at + scan.length;
    f.ended = scan.end_of_text;
    f.line += f.text.bytes[f.line_end - 1] == '\n' ? 1 : 0;
    return true;
}

// Converts on until the reader's next line is whole (flow::more, line_end set). A line
// holding a character that does not convert is never handed over, not even in part.
flow convert_line(converted_file& f) {
    // No checked line is pending here; its old end would point past the bytes moved to the
    // front, and the next read would hand over (or run past) what is not there.
    f.text.compact();
    f.line_end = f.text.at;
    while (!take_whole_line(f)) {
        const flow more = encode_more(f);
        if (more == flow::end && f.text.held() > 0) {
            // The last line, without a line end.
            f.line_end = f.text.end;
            f.ended = true;
            return flow::more;
        }
        if (more != flow::more) {
            return more;
        }
    }
    return flow::more;
}

// The line where the read of the data file opened last stopped at a character; 0 for none.
unsigned stopped_line = 0;

void tell_once(const converted_file& f) {
    static std::set<std::string> told;
    if (!told.insert(f.path).second) {
        return;
    }
    std::fprintf(stderr, "KVDCHARSET: \"%s\" line %u: %s; the file reads as broken there.\n",
                 f.path.c_str(), f.line, f.failure.c_str());
    std::fflush(stderr);
}

// Hands stdio whole checked lines, as many as fit and are converted already; reads the file
// only for the first, so that a FIFO's lines come as soon as they are written.
ssize_t read_converted(void* cookie, char* buf, std::size_t size) {
    auto& f = *static_cast<converted_file*>(cookie);
    std::size_t n = 0;
    while (n < size) {
        if (f.line_end > f.text.at) {
            const std::size_t take = std::min(f.line_end - f.text.at, size - n);
            std::memcpy(buf + n, f.text.bytes.data() + f.text.at, take);
            f.text.at += take;
            n += take;
            f.offset += static_cast<off64_t>(take);
            continue;
        }
        if (f.ended) {
            break; // the last line is handed over
        }
        if (take_whole_line(f)) {
            continue;
        }
        if (n > 0) {
            break;
        }
        const flow checked = convert_line(f);
        if (checked == flow::more) {
            continue;
        }
        if (checked == flow::end) {
            f.ended = true;
            break;
        }
        if (checked == flow::failed) {
            tell_once(f);
            stopped_line = f.line;
            errno = EILSEQ;
        } else {
            errno = f.read_errno;
        }
        return -1;
    }
    return static_cast<ssize_t>(n);
}

// Reads on to `to` (or to the end, when negative), dropping what is read; false when the text
// ends before `to` or the read fails.
bool skip_to(converted_file& f, off64_t to) {
    constexpr std::size_t scratch_bytes = 4096;
    char scratch[scratch_bytes];
    while (to < 0 || f.offset < to) {
        const std::size_t want = to < 0 ? scratch_bytes
                                        : static_cast<std::size_t>(std::min<off64_t>(
                                              static_cast<off64_t>(scratch_bytes), to - f.offset));
        const ssize_t n = read_converted(&f, scratch, want);
        if (n <= 0) {
            if (n == 0 && to >= 0) {
                errno = EINVAL;
            }
            return n == 0 && to < 0;
        }
    }
    return true;
}

// A position of the converted text: forward by reading on, back by converting afresh from
// the file's start (a FIFO cannot go back, as a plain stream of it cannot).
int seek_converted(void* cookie, off64_t* offset, int whence) {
    auto& f = *static_cast<converted_file*>(cookie);
    off64_t base = whence == SEEK_CUR ? f.offset : 0;
    if (whence == SEEK_END) {
        if (!skip_to(f, -1)) {
            return -1;
        }
        base = f.offset;
    }
    const off64_t to = base + *offset;
    if (to < 0) {
        errno = EINVAL;
        return -1;
    }
    if (to < f.offset) {
        if (::lseek(f.fd, 0, SEEK_SET) != 0) {
            return -1;
        }
        f.start();
    }
    if (!skip_to(f, to)) {
        return -1;
    }
    *offset = f.offset;
    return 0;
}

int close_converted(void* cookie) {
    delete static_cast<converted_file*>(cookie);
    return 0;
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

unsigned data_file_stopped_line() {
    return stopped_line;
}

std::FILE* data_file_open(const char* path) {
    stopped_line = 0;
    const char* codeset = declared_codeset();
    if (codeset == nullptr) {
        return std::fopen(path, "rb");
    }
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    auto* f = new converted_file(path, fd, codeset);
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
