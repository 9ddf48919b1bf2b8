// A strict reading of UTF-8 for the tests of what we write: every sequence whole and shortest,
// no surrogate and nothing past U+10FFFF (iconv lets the last pass), and the control bytes a
// text holds besides its line feeds.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace e2e {

namespace detail {

constexpr unsigned char continuation_mask = 0xC0;
constexpr unsigned char continuation_mark = 0x80;
constexpr unsigned continuation_bits = 6;
constexpr char32_t continuation_value = 0x3F;
constexpr char32_t surrogate_first = 0xD800;
constexpr char32_t surrogate_last = 0xDFFF;
constexpr char32_t last_code_point = 0x10FFFF;

// A lead byte's sequence: its length, the bits of the code point it holds, and the least code
// point that needs this many bytes (less is an overlong form).
struct utf8_lead {
    std::size_t length;
    char32_t value;
    char32_t least;
};

constexpr utf8_lead lead_of(unsigned char b) {
    if (b < 0x80) {
        return {1, b, 0};
    }
    if (b >= 0xC2 && b <= 0xDF) {
        return {2, b & 0x1Fu, 0x80};
    }
    if (b >= 0xE0 && b <= 0xEF) {
        return {3, b & 0x0Fu, 0x800};
    }
    if (b >= 0xF0 && b <= 0xF4) {
        return {4, b & 0x07u, 0x10000};
    }
    return {0, 0, 0};
}

} // namespace detail

// Where `text` stops being UTF-8: the offset of the first byte that does not decode, or
// std::string::npos when all of it does.
inline std::size_t utf8_error_at(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const detail::utf8_lead lead = detail::lead_of(static_cast<unsigned char>(text[i]));
        if (lead.length == 0 || i + lead.length > text.size()) {
            return i;
        }
        char32_t code = lead.value;
        for (std::size_t k = 1; k < lead.length; ++k) {
            const auto c = static_cast<unsigned char>(text[i + k]);
            if ((c & detail::continuation_mask) != detail::continuation_mark) {
                return i;
            }
            code = (code << detail::continuation_bits) | (c & detail::continuation_value);
        }
        if (code < lead.least ||
            (code >= detail::surrogate_first && code <= detail::surrogate_last) ||
            code > detail::last_code_point) {
            return i;
        }
        i += lead.length;
    }
    return std::string::npos;
}

// The offset of the first control byte (C0 or DEL) of `text` that is not a line feed, or
// std::string::npos.
inline std::size_t raw_control_at(std::string_view text) {
    constexpr unsigned char first_printable = 0x20;
    constexpr unsigned char del = 0x7F;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b != '\n' && (b < first_printable || b == del)) {
            return i;
        }
    }
    return std::string::npos;
}

} // namespace e2e
