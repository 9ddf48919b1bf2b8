// The facts of Shift-JIS the host's own conversions need: which bytes begin a character of two
// bytes (code page 932: 0x81-0x9F and 0xE0-0xFC), and which bytes are text at all. The
// program's text operations have their own in ground/; the platform stays below them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

constexpr bool shift_jis_lead_byte(unsigned char c) {
    constexpr unsigned char low_first = 0x81;
    constexpr unsigned char low_last = 0x9F;
    constexpr unsigned char high_first = 0xE0;
    constexpr unsigned char high_last = 0xFC;
    return (c >= low_first && c <= low_last) || (c >= high_first && c <= high_last);
}

// The second byte of a two-byte character of code page 932: 0x40-0x7E or 0x80-0xFC.
constexpr bool shift_jis_trail_byte(unsigned char c) {
    constexpr unsigned char low_first = 0x40;
    constexpr unsigned char low_last = 0x7E;
    constexpr unsigned char high_first = 0x80;
    constexpr unsigned char high_last = 0xFC;
    return (c >= low_first && c <= low_last) || (c >= high_first && c <= high_last);
}

// A byte that is a character by itself and shows as one: printable ASCII (0x20-0x7E) and the
// half-width katakana (0xA1-0xDF). Control characters, DEL, 0x80, 0xA0 and 0xFD-0xFF are not.
constexpr bool shift_jis_single_text(unsigned char c) {
    constexpr unsigned char space = 0x20;
    constexpr unsigned char tilde = 0x7E;
    constexpr unsigned char kana_first = 0xA1;
    constexpr unsigned char kana_last = 0xDF;
    return (c >= space && c <= tilde) || (c >= kana_first && c <= kana_last);
}

// How many bytes of `text` from its start make one showable character: 1 or 2, or 0 when the
// first byte is not text (it is then written as \xHH, see escaped_byte_width).
constexpr std::size_t shift_jis_text_bytes(std::string_view text) {
    if (text.empty()) {
        return 0;
    }
    const auto first = static_cast<unsigned char>(text[0]);
    if (shift_jis_lead_byte(first)) {
        return text.size() > 1 && shift_jis_trail_byte(static_cast<unsigned char>(text[1])) ? 2 : 0;
    }
    return shift_jis_single_text(first) ? 1 : 0;
}

// A byte that is not text is shown as a backslash, "x" and two hexadecimal digits.
inline constexpr std::size_t escaped_byte_width = 4;

// The escape of a byte that is not text: "\xEB", upper-case digits, in ASCII, which every
// character set we write in has (the escape is written as it stands, never converted).
inline std::string escaped_byte(unsigned char c) {
    constexpr std::string_view hex_digits = "0123456789ABCDEF";
    constexpr unsigned nibble_bits = 4;
    constexpr unsigned low_nibble = 0x0F;
    return {'\\', 'x', hex_digits[c >> nibble_bits], hex_digits[c & low_nibble]};
}

// A name from the environment or the file system (a path, a setting) as the user can read it:
// its control bytes and DEL as \xHH, every other byte as it stands.
inline std::string controls_escaped(std::string_view text) {
    constexpr unsigned char last_control = 0x1F;
    constexpr unsigned char delete_byte = 0x7F;
    std::string shown;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= last_control || byte == delete_byte) {
            shown += escaped_byte(byte);
        } else {
            shown.push_back(c);
        }
    }
    return shown;
}
