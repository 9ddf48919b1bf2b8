// Shift-JIS (code page 932) text operations: a double-byte character is always one unit, its
// second byte never taken for a character of its own. Also the plain byte-wise operations.
#include "ground/sj.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace {

// Character-class table indexed by byte value; only the lead-byte flag is consulted.
constexpr std::uint8_t class_lead = 0x04;
constexpr std::size_t byte_values = 256;
// The two ranges of code page 932 lead bytes, first and last byte of each.
constexpr int lead_low_first = 0x81;
constexpr int lead_low_last = 0x9F;
constexpr int lead_high_first = 0xE0;
constexpr int lead_high_last = 0xFC;

using class_table = std::array<std::uint8_t, byte_values>;

constexpr class_table make_class_table() {
    class_table t{};
    for (int b = lead_low_first; b <= lead_low_last; ++b) {
        t[b] |= class_lead;
    }
    for (int b = lead_high_first; b <= lead_high_last; ++b) {
        t[b] |= class_lead;
    }
    return t;
}

constexpr class_table char_class = make_class_table();

// One character at p: its value and width. A lone lead byte before the terminator reads as
// width 1 with `lone` set, so each operation decides what it is.
struct sj_char {
    std::uint16_t value;
    int width;
    bool lone;
};

sj_char read_char(const char* p) {
    const auto b0 = static_cast<unsigned char>(p[0]);
    if (!sj_is_lead(b0)) {
        return {b0, 1, false};
    }
    const auto b1 = static_cast<unsigned char>(p[1]);
    if (b1 == 0) {
        return {b0, 1, true};
    }
    return {static_cast<std::uint16_t>(b0 * byte_values + b1), 2, false};
}

bool in_set(const sj_char& c, const char* set) {
    if (c.width != 1 || c.lone) {
        return false;
    }
    for (const char* s = set; *s != '\0'; ++s) {
        if (static_cast<unsigned char>(*s) == c.value) {
            return true;
        }
    }
    return false;
}

// Position of the first character of s that `wanted` accepts, or nullptr: the search ends at
// the terminator or a lone lead byte.
template <typename Wanted> const char* find_first(const char* s, Wanted wanted) {
    for (;;) {
        const sj_char ch = read_char(s);
        if (ch.value == 0 || ch.lone) {
            return nullptr;
        }
        if (wanted(ch)) {
            return s;
        }
        s += ch.width;
    }
}

// The comparison of at most n characters behind sj_compare and sj_ncompare: a lone lead byte
// compares as the terminator.
int compare_chars(const char* a, const char* b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const sj_char ca = read_char(a);
        const sj_char cb = read_char(b);
        const std::uint16_t va = ca.lone ? 0 : ca.value;
        const std::uint16_t vb = cb.lone ? 0 : cb.value;
        if (va != vb) {
            return va < vb ? -1 : 1;
        }
        if (va == 0) {
            return 0;
        }
        a += ca.width;
        b += cb.width;
    }
    return 0;
}

char* sj_saved = nullptr;
char* plain_saved = nullptr;

unsigned char fold(char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b >= 'a' && b <= 'z') ? static_cast<unsigned char>(b - ('a' - 'A')) : b;
}

} // namespace

bool sj_is_lead(unsigned char b) {
    return (char_class[b] & class_lead) != 0;
}

char* sj_tokenize(char* s, const char* set) {
    if (s != nullptr) {
        sj_saved = s;
    }
    if (sj_saved == nullptr) {
        return nullptr;
    }
    char* p = sj_saved;
    while (*p != '\0' && in_set(read_char(p), set)) {
        ++p;
    }
    if (*p == '\0') {
        sj_saved = nullptr;
        return nullptr;
    }
    char* const token = p;
    char* const end = sj_find_any(token, set);
    if (end == nullptr) {
        sj_saved = nullptr;
    } else {
        *end = '\0';
        sj_saved = end + 1;
    }
    return token;
}

int sj_compare(const char* a, const char* b) {
    // Every string ends before SIZE_MAX characters.
    return compare_chars(a, b, SIZE_MAX);
}

int sj_ncompare(const char* a, const char* b, std::uint16_t n) {
    return compare_chars(a, b, n);
}

std::uint16_t sj_length(const char* s) {
    std::uint16_t n = 0;
    for (;;) {
        const sj_char c = read_char(s);
        if (c.value == 0 || c.lone) {
            return n;
        }
        ++n;
        s += c.width;
    }
}

const char* sj_find_char(const char* s, std::uint16_t c) {
    return find_first(s, [c](const sj_char& ch) { return ch.value == c; });
}

const char* sj_find_any(const char* s, const char* set) {
    return find_first(s, [set](const sj_char& ch) { return in_set(ch, set); });
}

const char* sj_advance(const char* s, std::int16_t n) {
    if (s == nullptr || n < 0) {
        return nullptr;
    }
    for (std::int16_t i = 0; i < n && *s != '\0'; ++i) {
        s += read_char(s).width;
    }
    return s;
}

char* plain_tokenize(char* s, const char* set) {
    if (s != nullptr) {
        plain_saved = s;
    }
    if (plain_saved == nullptr) {
        return nullptr;
    }
    char* p = plain_saved;
    while (*p != '\0' && std::strchr(set, *p) != nullptr) {
        ++p;
    }
    plain_saved = p;
    if (*p == '\0') {
        return nullptr;
    }
    char* const token = p;
    while (*p != '\0' && std::strchr(set, *p) == nullptr) {
        ++p;
    }
    if (*p != '\0') {
        *p++ = '\0';
    }
    plain_saved = p;
    return token;
}

int casecmp_blind(const char* a, const char* b) {
    // Every string ends before SIZE_MAX bytes.
    return ncasecmp_blind(a, b, SIZE_MAX);
}

int ncasecmp_blind(const char* a, const char* b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i, ++a, ++b) {
        const unsigned char fa = fold(*a);
        const unsigned char fb = fold(*b);
        if (fa != fb) {
            return fa < fb ? -1 : 1;
        }
        if (fa == 0) {
            return 0;
        }
    }
    return 0;
}

bool is_digit_byte(unsigned char b) {
    return b >= '0' && b <= '9';
}
