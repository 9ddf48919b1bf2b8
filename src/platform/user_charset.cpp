// The user's character set from the environment's locale (newlocale, so the program's own
// byte-wise text handling stays under the C locale), and Shift-JIS text converted into it.
#include "platform/user_charset.h"

#include "platform/shift_jis_bytes.h"
#include "platform/text_conversion.h"

#include <clocale>
#include <langinfo.h>
#include <locale.h>
#include <strings.h>

namespace {

// glibc's SHIFT_JIS reads 0x5C as the yen sign and 0x7E as the overline, as JIS X 0201 does;
// its CP932 would read them as backslash and tilde. CP932 is the wider of the two: every pair
// SHIFT_JIS has, and NEC's and IBM's rows besides.
constexpr const char from_display[] = "SHIFT_JIS";
constexpr const char from_cp932[] = "CP932";
constexpr const char any_unicode[] = "UTF-8";
constexpr char unshowable = '?';
constexpr char line_feed = '\n';

// Code page 932's user-defined area (leads 0xF0-0xF9): iconv gives it private-use code points
// that no font shows, so a pair there is no text a reader can see; a Windows-1252 "\xF1o"
// ("ño") would vanish into one.
constexpr bool user_defined_lead(unsigned char c) {
    constexpr unsigned char first = 0xF0;
    constexpr unsigned char last = 0xF9;
    return c >= first && c <= last;
}

// The next piece of Shift-JIS text: `bytes` bytes that are one character (`text`), or that
// are each written as \xHH.
struct text_piece {
    std::size_t bytes;
    bool text;
};

// Which pieces of Shift-JIS text are characters: a pair whose lead and trail bytes are in
// range is one only where code page 932 has a character for it.
class character_reader {
  public:
    character_reader() : to_unicode_(any_unicode, from_cp932) {}

    text_piece next(std::string_view rest) {
        const std::size_t bytes = shift_jis_text_bytes(rest);
        if (bytes == 0) {
            return {1, false};
        }
        const std::string_view c = rest.substr(0, bytes);
        if (bytes == 1) {
            return {bytes, true};
        }
        std::string unused;
        const bool known = !user_defined_lead(static_cast<unsigned char>(c[0])) &&
                           (!to_unicode_.is_open() || to_unicode_.append_whole(c, unused));
        return {bytes, known};
    }

  private:
    text_conversion to_unicode_;
};

void append_escaped(std::string_view bytes, shown_text_form form, std::string& out) {
    for (const char b : bytes) {
        if (form.line_feeds_end_lines && b == line_feed) {
            out.push_back(line_feed);
        } else {
            out += escaped_byte(static_cast<unsigned char>(b));
        }
    }
}

// A line feed right after a lead byte that has no trail byte is the file's own line end,
// caught inside a text read from it (the lead byte took it for its trail byte, as a Windows-1252
// "\xEB" at the end of a line does): not a line end of ours unless it ends the text.
bool swallowed_line_feed(std::string_view escaped, std::string_view rest) {
    return escaped.size() == 1 && shift_jis_lead_byte(static_cast<unsigned char>(escaped[0])) &&
           rest.size() > 1 && rest[0] == line_feed;
}

} // namespace

std::string locale_codeset() {
    // Asked once: the environment does not change while the program runs. Through setlocale
    // and back to the program's own locale rather than newlocale, whose copy of LOCPATH glibc
    // never frees; the program's byte-wise text handling stays under the locale it had.
    static const std::string codeset = [] {
        const char* now = std::setlocale(LC_CTYPE, nullptr);
        const std::string before = now != nullptr ? now : "C";
        if (std::setlocale(LC_CTYPE, "") == nullptr) {
            return std::string();
        }
        const char* name = ::nl_langinfo(CODESET);
        std::string found = name != nullptr ? name : "";
        std::setlocale(LC_CTYPE, before.c_str());
        return found;
    }();
    return codeset;
}

bool codeset_is_plain_ascii(const std::string& codeset) {
    return codeset.empty() || codeset == "ANSI_X3.4-1968" ||
           ::strcasecmp(codeset.c_str(), "ASCII") == 0;
}

bool codeset_is_shift_jis(std::string_view codeset) {
    static constexpr std::string_view names[] = {"SHIFT_JIS", "SHIFT-JIS",   "SJIS",      "CP932",
                                                 "MS_KANJI",  "WINDOWS-31J", "CSSHIFTJIS"};
    for (const std::string_view name : names) {
        if (name.size() == codeset.size() &&
            ::strncasecmp(codeset.data(), name.data(), name.size()) == 0) {
            return true;
        }
    }
    return false;
}

std::string user_codeset() {
    // The environment does not change while the program runs.
    static const std::string codeset = [] {
        const std::string named = locale_codeset();
        return codeset_is_plain_ascii(named) ? std::string("UTF-8") : named;
    }();
    return codeset;
}

std::string text_shown_in(std::string_view sjis, const std::string& codeset, shown_text_form form) {
    const std::string to = codeset + "//TRANSLIT";
    text_conversion reading(to.c_str(), form.yen_sign ? from_display : from_cp932);
    text_conversion wider(to.c_str(), from_cp932);
    const bool as_it_stands = codeset_is_shift_jis(codeset) || !reading.is_open();
    character_reader characters;
    std::string out;
    for (std::string_view rest = sjis; !rest.empty();) {
        const text_piece piece = characters.next(rest);
        const std::string_view bytes = rest.substr(0, piece.bytes);
        rest.remove_prefix(piece.bytes);
        if (!piece.text) {
            append_escaped(bytes, form, out);
            if (form.line_feeds_end_lines && swallowed_line_feed(bytes, rest)) {
                out += escaped_byte(line_feed);
                rest.remove_prefix(1);
            }
        } else if (as_it_stands) {
            out += bytes;
        } else if (!reading.append_whole(bytes, out) && !wider.append_whole(bytes, out)) {
            out.push_back(unshowable);
        }
    }
    return out;
}

std::size_t shown_columns(std::string_view sjis) {
    character_reader characters;
    std::size_t columns = 0;
    for (std::string_view rest = sjis; !rest.empty();) {
        const text_piece piece = characters.next(rest);
        columns += piece.text ? piece.bytes : piece.bytes * escaped_byte_width;
        rest.remove_prefix(piece.bytes);
    }
    return columns;
}

std::string text_for_user(std::string_view sjis) {
    return text_shown_in(sjis, user_codeset(), {.yen_sign = true, .line_feeds_end_lines = true});
}
