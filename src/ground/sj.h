// Shift-JIS (code page 932) text operations on NUL-terminated byte strings, and the plain
// byte-wise operations whose exact rules the readers rely on.
#pragma once

#include <cstddef>
#include <cstdint>

// A lead byte (0x81-0x9F, 0xE0-0xFC) forms one character with the byte after it unless that
// byte is NUL; a lead byte directly before the NUL ends the string for every operation.
bool sj_is_lead(unsigned char b);

// Splits s in place at the characters of set (single-byte characters), like strtok: a call
// with s starts a split, a call with nullptr continues it. Returns the next token or nullptr.
// One saved position for the whole program, separate from plain_tokenize's.
char* sj_tokenize(char* s, const char* set);

// -1, 0 or 1 comparing character values as unsigned 16-bit numbers (a double-byte character
// is lead * 256 + second byte).
int sj_compare(const char* a, const char* b);
// As sj_compare on at most n characters; n = 0 gives 0.
int sj_ncompare(const char* a, const char* b, std::uint16_t n);

// Number of characters; a lone lead byte at the end is not counted.
std::uint16_t sj_length(const char* s);

// Position of the first character whose value is c, or nullptr (c = 0 is never found).
const char* sj_find_char(const char* s, std::uint16_t c);
inline char* sj_find_char(char* s, std::uint16_t c) {
    return const_cast<char*>(sj_find_char(static_cast<const char*>(s), c));
}

// Position of the first single-byte character of s that is in set, or nullptr.
const char* sj_find_any(const char* s, const char* set);
inline char* sj_find_any(char* s, const char* set) {
    return const_cast<char*>(sj_find_any(static_cast<const char*>(s), set));
}

// Position n characters on from s, stopping at the terminator; nullptr when s is nullptr or
// n is negative.
const char* sj_advance(const char* s, std::int16_t n);
inline char* sj_advance(char* s, std::int16_t n) {
    return const_cast<char*>(sj_advance(static_cast<const char*>(s), n));
}

// Byte-wise tokenizer with its own saved position: a call with s starts there; every call
// skips delimiter bytes, returns nullptr at the terminator, and otherwise writes NUL over the
// first delimiter after the token and resumes after it.
char* plain_tokenize(char* s, const char* set);

// Byte-wise comparison after folding "a"-"z" to "A"-"Z" on both sides (also the second byte
// of a double-byte character): 0 when equal, else the sign of the first differing bytes.
int casecmp_blind(const char* a, const char* b);
// The same on at most n bytes.
int ncasecmp_blind(const char* a, const char* b, std::size_t n);

// True for "0" to "9" only; no byte from 0x80 up is a digit.
bool is_digit_byte(unsigned char b);
