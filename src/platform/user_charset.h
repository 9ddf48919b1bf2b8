// The character set of the user's locale, for what is ours to write (the report, kvd-check)
// and for what the user types (the command-line message). The C or POSIX locale names plain
// ASCII: it is taken as UTF-8 there, as terminals and log viewers today show text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The locale's character set as nl_langinfo names it for LC_ALL / LC_CTYPE / LANG, or ""
// when the locale cannot be had.
std::string locale_codeset();

// True for the C locale's ASCII (and for no locale at all).
bool codeset_is_plain_ascii(const std::string& codeset);
// True for the names a locale gives Shift-JIS and its code page 932 form.
bool codeset_is_shift_jis(std::string_view codeset);

// The character set our own output is written in: the locale's, or UTF-8 where it is ASCII.
std::string user_codeset();

// How text_shown_in reads Shift-JIS text.
struct shown_text_form {
    // 0x5C and 0x7E as JIS X 0201 reads them, the yen sign and the overline of the pager and
    // the PC-9800's screen; false: code page 932's backslash and tilde (a path in a file).
    bool yen_sign = true;
    // A line feed ends a line of the text and stays one, but for one right after a lead byte
    // without its trail byte, which a text read from a file took in with it; false: the text
    // is one line, and a line feed in it is a byte from a file like any other control.
    bool line_feeds_end_lines = false;
};

// Shift-JIS text in the character set `codeset` (an iconv name), for what we write. Every byte
// that is not text (shift_jis_text_bytes: a control character, DEL, a lead byte without its
// trail byte, 0x80, 0xA0, 0xFD-0xFF) and both bytes of a pair that code page 932 has no
// character for (its user-defined area among them) are written as \xHH (escaped_byte), so
// that nothing read from a file reaches a terminal, a log or a page as a control or as a byte
// that does not decode. A character the set cannot show is transliterated or shown as "?". In
// Shift-JIS, and in a set iconv cannot convert to, the text stays as it stands but for the
// escapes.
std::string text_shown_in(std::string_view sjis, const std::string& codeset,
                          shown_text_form form = {});

// The terminal columns of `sjis` (one line) as text_shown_in writes it: two for a character of
// two bytes, one for one of one byte, escaped_byte_width for each escaped byte.
std::size_t shown_columns(std::string_view sjis);

// Shift-JIS text of whole lines (each ended by a line feed) in the user's character set, as
// text_shown_in writes it with the yen sign.
std::string text_for_user(std::string_view sjis);
