// kvd-check's look at a data file's bytes: walked as Shift-JIS when KVDCHARSET is unset (each
// byte must begin a character, as shift_jis_text_bytes tells), else decoded from KVDCHARSET
// into code points and each encoded in code page 932, as the data files' conversion does; the
// first fault is named with the common character sets that would read the file instead.
#include "check/lint_bytes.h"

#include "platform/shift_jis_bytes.h"
#include "platform/text_conversion.h"

#include <clocale>
#include <cstdio>
#include <locale.h>

namespace {

constexpr const char code_points[] = "UTF-32LE";
constexpr const char dos_codeset[] = "CP932";
constexpr const char dos_alike[] = "CP932//TRANSLIT";
// What iconv writes for a character it knows no likeness of.
constexpr std::string_view unknown_likeness = "?";
constexpr std::size_t code_point_bytes = 4;
constexpr unsigned bits_per_byte = 8;
constexpr char32_t first_text_point = 0x20;
constexpr char32_t delete_point = 0x7F;
constexpr char32_t c1_first = 0x80;
constexpr char32_t c1_last = 0x9F;
constexpr char32_t byte_order_mark = 0xFEFF;
// DOS text ends at a Ctrl-Z, as the readers stop there.
constexpr char32_t end_of_text = 0x1A;
// A NUL ends the line for every reader: kvd-check warns of it apart (lint_files), so the look
// at the bytes passes over it.
constexpr char32_t nul_point = 0;

// The sets a file that does not read as declared is tried in, in this order. Shift-JIS itself
// (CP932) only when another set is declared: undeclared, it is what the run reads.
constexpr const char* common_sets[] = {"UTF-8", dos_codeset, "EUC-JP", "WINDOWS-1252"};

bool is_line_byte(char32_t c) {
    return c == '\t' || c == '\r' || c == '\n';
}

// A character this look passes over: a line byte, or a NUL, told apart.
bool passed_over(char32_t c) {
    return is_line_byte(c) || c == nul_point;
}

// A character that is text: not a control character (but tab and the line ends), not DEL.
bool is_text_point(char32_t cp) {
    return is_line_byte(cp) ||
           (cp >= first_text_point && cp != delete_point && (cp < c1_first || cp > c1_last));
}

// A byte that is no text, named in a warning: the byte itself, which the listing's conversion
// for the user writes as \xHH (text_for_user). Never a line feed, which ends a line there.
std::string byte_named(unsigned char b) {
    return std::string(1, static_cast<char>(b));
}

std::string point_name(char32_t cp) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(cp));
    return buffer;
}

std::string quoted(std::string_view s) {
    // Appended piece by piece: g++ 12 at -O3 gives a false overlap warning (-Wrestrict) for a
    // literal joined to a string with operator+.
    std::string out(1, '"');
    out.append(s);
    out.push_back('"');
    return out;
}

std::string utf32_of(char32_t cp) {
    std::string utf32(code_point_bytes, '\0');
    for (std::size_t i = 0; i < code_point_bytes; ++i) {
        utf32[i] = static_cast<char>((cp >> (bits_per_byte * i)) & 0xFFu);
    }
    return utf32;
}

// The bytes decoded from `set` into code points, as far as they decode.
struct decoded {
    std::u32string text;
    bool whole = false;
    std::size_t taken = 0; // bytes of the input decoded
    bool known = false;    // iconv knows the set
};

decoded decode(std::string_view bytes, const char* set) {
    decoded d;
    text_conversion to_points(code_points, set);
    if (!to_points.is_open()) {
        return d;
    }
    d.known = true;
    std::string utf32;
    d.taken = to_points.append(bytes, utf32);
    d.whole = d.taken == bytes.size();
    for (std::size_t i = 0; i + code_point_bytes <= utf32.size(); i += code_point_bytes) {
        char32_t cp = 0;
        for (std::size_t b = 0; b < code_point_bytes; ++b) {
            cp |= static_cast<char32_t>(static_cast<unsigned char>(utf32[i + b]))
                  << (bits_per_byte * b);
        }
        d.text.push_back(cp);
    }
    // The data files' conversion drops a leading byte order mark.
    if (!d.text.empty() && d.text.front() == byte_order_mark) {
        d.text.erase(0, 1);
    }
    return d;
}

// The code page 932 form of one character, "" when it has none.
std::string dos_form(char32_t cp) {
    std::string out;
    text_conversion(dos_codeset, code_points).append_whole(utf32_of(cp), out);
    return out;
}

// The code page 932 form of one character, or the one iconv writes it alike with, or "".
// iconv takes its likenesses (e -> e for U+00EB) from the locale's character type, which the
// program leaves at "C": the user's is used for them, or C.UTF-8's.
std::string dos_form_alike(char32_t cp) {
    std::string out = dos_form(cp);
    if (!out.empty()) {
        return out;
    }
    for (const char* name : {"", "C.UTF-8"}) {
        const locale_t likeness = ::newlocale(LC_CTYPE_MASK, name, nullptr);
        if (likeness == nullptr) {
            continue;
        }
        const locale_t before = ::uselocale(likeness);
        out.clear();
        text_conversion(dos_alike, code_points).append_whole(utf32_of(cp), out);
        ::uselocale(before);
        ::freelocale(likeness);
        if (!out.empty() && out != unknown_likeness) {
            return out;
        }
    }
    return "";
}

// Where the first character of `text` that is no text or has no Shift-JIS form stands, up to
// the end of the text (a Ctrl-Z); npos when there is none.
std::size_t first_unreadable(const std::u32string& text) {
    for (std::size_t i = 0; i < text.size() && text[i] != end_of_text; ++i) {
        if (text[i] != nul_point && (!is_text_point(text[i]) || dos_form(text[i]).empty())) {
            return i;
        }
    }
    return std::u32string::npos;
}

// What another set makes of the whole file: nothing when it does not read it as text.
struct other_reading {
    const char* set = nullptr;
    bool every_form = true; // each of its characters has a Shift-JIS form
    char32_t formless = 0;  // else the first that has none
    int formless_line = 0;
};

other_reading read_otherwise(std::string_view bytes, const char* declared) {
    for (const char* set : common_sets) {
        const bool is_declared = declared != nullptr && std::string_view(set) == declared;
        if (is_declared || (declared == nullptr && set == dos_codeset)) {
            continue;
        }
        const decoded d = decode(bytes, set);
        bool text = d.whole;
        other_reading r{set};
        int line = 1;
        for (std::size_t i = 0; text && i < d.text.size() && d.text[i] != end_of_text; ++i) {
            text = d.text[i] == nul_point || is_text_point(d.text[i]);
            if (text && r.every_form && dos_form(d.text[i]).empty()) {
                r.every_form = false;
                r.formless = d.text[i];
                r.formless_line = line;
            }
            line += d.text[i] == '\n' ? 1 : 0;
        }
        if (text) {
            return r;
        }
    }
    return {};
}

std::string convert_command(const char* from, const char* to, const char* name) {
    const std::string file = name;
    return std::string("iconv -f ") + from + " -t " + to + " " + file + " > " + file +
           ".new && mv " + file + ".new " + file;
}

// The words and the fix that name another set reading the file, when one does.
void tell_other_set(const other_reading& other, const char* name, const char* declared,
                    byte_fault& f) {
    const std::string set = other.set;
    f.what += "; the file reads as " + set + ": KVDCHARSET=" + set + " would read it";
    if (!other.every_form) {
        f.what += ", but " + point_name(other.formless) + " on line " +
                  std::to_string(other.formless_line) +
                  " has no Shift-JIS form, so the run cannot take that line";
    }
    if (declared == nullptr) {
        f.fix = other.every_form ? "KVDCHARSET=" + set + " kelvadin ..., or convert the file: " +
                                       convert_command(other.set, dos_codeset, name)
                                 : convert_command(other.set, dos_alike, name) +
                                       " (writes each character Shift-JIS lacks alike)";
        return;
    }
    // Declared, the other files are in that set: this one is converted to it.
    f.fix = other.every_form ? convert_command(other.set, declared, name)
                             : std::string("iconv -f ") + set + " -t " + dos_alike + " " + name +
                                   " | iconv -f " + dos_codeset + " -t " + declared + " > " + name +
                                   ".new && mv " + name + ".new " + name +
                                   " (writes each character Shift-JIS lacks alike)";
}

int line_at(std::string_view bytes, std::size_t offset) {
    int line = 1;
    for (std::size_t i = 0; i < offset && i < bytes.size(); ++i) {
        line += bytes[i] == '\n' ? 1 : 0;
    }
    return line;
}

// The line of `bytes` that holds `offset`, without its line end.
std::string_view line_of(std::string_view bytes, std::size_t offset) {
    const std::size_t start = bytes.rfind('\n', offset == 0 ? 0 : offset - 1);
    const std::size_t from = start == std::string_view::npos || offset == 0 ? 0 : start + 1;
    std::size_t end = bytes.find('\n', from);
    end = end == std::string_view::npos ? bytes.size() : end;
    while (end > from && bytes[end - 1] == '\r') {
        --end;
    }
    return bytes.substr(from, end - from);
}

// Shift-JIS bytes without those that are no text (the line as the user meant it).
std::string without_stray_bytes(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = shift_jis_text_bytes(s.substr(i));
        if (n == 0) {
            out += is_line_byte(static_cast<unsigned char>(s[i])) ? std::string(1, s[i]) : "";
            ++i;
            continue;
        }
        out.append(s.substr(i, n));
        i += n;
    }
    return out;
}

// The offset of the first byte that is no Shift-JIS text, up to a Ctrl-Z; npos when none.
std::size_t first_stray_byte(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b == end_of_text) {
            return std::string_view::npos;
        }
        if (passed_over(b)) {
            ++i;
            continue;
        }
        const std::size_t n = shift_jis_text_bytes(bytes.substr(i));
        if (n == 0) {
            return i;
        }
        i += n;
    }
    return std::string_view::npos;
}

// What a byte that is no Shift-JIS text is, with the byte after it; after the byte, a byte
// that no lead byte takes as its second.
std::string stray_byte_kind(std::string_view bytes, std::size_t at) {
    const auto b = static_cast<unsigned char>(bytes[at]);
    if (shift_jis_lead_byte(b) && at + 1 < bytes.size()) {
        const auto next = static_cast<unsigned char>(bytes[at + 1]);
        if (next == nul_point) {
            return ", a lead byte whose character the NUL after it cuts off,";
        }
        return is_line_byte(next) ? ", a lead byte that takes the line end after it into its "
                                    "character,"
                                  : ", a lead byte that takes the next byte, " +
                                        quoted(byte_named(next)) + ", into its character,";
    }
    return b < first_text_point || b == delete_point ? ", a control character," : "";
}

byte_fault shift_jis_fault(const char* name, std::string_view bytes) {
    byte_fault f;
    const std::size_t at = first_stray_byte(bytes);
    if (at == std::string_view::npos) {
        return f;
    }
    f.line = line_at(bytes, at);
    f.cause =
        "the byte " + byte_named(static_cast<unsigned char>(bytes[at])) + " is no Shift-JIS text";
    f.what = "the byte " + byte_named(static_cast<unsigned char>(bytes[at])) +
             stray_byte_kind(bytes, at) +
             " is no Shift-JIS text: what holds it matches nothing and translates to nothing";
    const other_reading other = read_otherwise(bytes, nullptr);
    if (other.set != nullptr) {
        tell_other_set(other, name, nullptr, f);
        return f;
    }
    f.fix = "line " + std::to_string(f.line) +
            " without it: " + without_stray_bytes(line_of(bytes, at));
    return f;
}

// A decoded line from `from` to its end, in Shift-JIS, each character without a form written
// alike or left out.
std::string dos_line_alike(const std::u32string& text, std::size_t from) {
    std::string out;
    for (std::size_t i = from; i < text.size() && text[i] != '\n'; ++i) {
        if (text[i] != '\r' && is_text_point(text[i])) {
            out += dos_form_alike(text[i]);
        }
    }
    return out;
}

// Where the field holding text[at] begins: after the last comma or tab before it on its line.
std::size_t field_start(const std::u32string& text, std::size_t line_from, std::size_t at) {
    std::size_t from = line_from;
    for (std::size_t i = line_from; i < at; ++i) {
        from = text[i] == ',' || text[i] == '\t' ? i + 1 : from;
    }
    return from;
}

std::size_t line_start(const std::u32string& text, std::size_t at) {
    const std::size_t nl = at == 0 ? std::u32string::npos : text.rfind(U'\n', at - 1);
    return nl == std::u32string::npos ? 0 : nl + 1;
}

byte_fault declared_fault(const char* name, std::string_view bytes, const char* declared) {
    byte_fault f;
    const decoded d = decode(bytes, declared);
    const std::string set = declared;
    if (!d.known) {
        f.line = 1;
        f.breaks = true;
        f.cause = "KVDCHARSET names no set iconv knows";
        f.what = "KVDCHARSET names " + quoted(set) +
                 ", a character set iconv does not know: the run reads the file as broken";
        f.fix = "KVDCHARSET=UTF-8, or another set that iconv -l lists";
        return f;
    }
    const std::size_t at = first_unreadable(d.text);
    // The run reads nothing after a 0x1A (the end of a DOS text file): bytes past it that do
    // not decode break nothing.
    const bool ends_at_eof_mark = d.text.find(end_of_text) != std::u32string::npos;
    if (at == std::u32string::npos && (d.whole || bytes.empty() || ends_at_eof_mark)) {
        return f;
    }
    if (at == std::u32string::npos) {
        // The first byte that does not decode.
        f.line = line_at(bytes, d.taken);
        f.breaks = true;
        f.cause =
            "the byte " + byte_named(static_cast<unsigned char>(bytes[d.taken])) + " is not " + set;
        f.what = "the byte " + byte_named(static_cast<unsigned char>(bytes[d.taken])) + " is not " +
                 set +
                 " (KVDCHARSET): the run reads the file as broken from "
                 "this line";
        const other_reading other = read_otherwise(bytes, declared);
        if (other.set != nullptr) {
            tell_other_set(other, name, declared, f);
        } else {
            f.fix = "write the file in " + set + ", or set KVDCHARSET to the set it is in";
        }
        return f;
    }
    const std::size_t start = line_start(d.text, at);
    f.line = 1;
    for (std::size_t i = 0; i < start; ++i) {
        f.line += d.text[i] == '\n' ? 1 : 0;
    }
    const char32_t cp = d.text[at];
    const std::string context =
        dos_line_alike(d.text.substr(0, at), field_start(d.text, start, at));
    const std::string column = std::to_string(at - start + 1);
    if (!dos_form(cp).empty()) {
        f.cause = "the control character " + point_name(cp);
        f.what = "character " + column + ", the control character " + point_name(cp) +
                 ", is no text: what holds it matches nothing and translates to nothing";
        f.fix = "line " + std::to_string(f.line) + " without it: " + dos_line_alike(d.text, start);
        return f;
    }
    f.breaks = true;
    f.cause = "character " + column + ": " + point_name(cp) + " has no Shift-JIS form";
    f.what = "character " + column + " (after " + quoted(context) + "), " + point_name(cp) +
             ", has no Shift-JIS form: the run reads the file as broken from this line";
    f.fix = "line " + std::to_string(f.line) + " without " + point_name(cp) + ": " +
            dos_line_alike(d.text, start);
    return f;
}

} // namespace

byte_fault first_byte_fault(const char* name, std::string_view bytes, const char* declared) {
    return declared == nullptr ? shift_jis_fault(name, bytes)
                               : declared_fault(name, bytes, declared);
}

std::vector<std::string> sjis_lines(std::string_view bytes, const char* declared) {
    std::vector<std::string> lines;
    if (declared == nullptr) {
        for (std::size_t from = 0; from < bytes.size();) {
            const std::string_view line = line_of(bytes, from);
            lines.emplace_back(line);
            const std::size_t nl = bytes.find('\n', from);
            from = nl == std::string_view::npos ? bytes.size() : nl + 1;
        }
        return lines;
    }
    const decoded d = decode(bytes, declared);
    for (std::size_t from = 0; from < d.text.size();) {
        lines.push_back(dos_line_alike(d.text, from));
        const std::size_t nl = d.text.find(U'\n', from);
        from = nl == std::u32string::npos ? d.text.size() : nl + 1;
    }
    return lines;
}
