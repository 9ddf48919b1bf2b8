// Translation of the chosen message into pager digits: words introduced by a blank are
// replaced whole by their dictionary entry, every other character by the first entry whose key
// the text starts with; the keys of a telephone keypad pass through when no entry claims them.
#include "message/translate.h"

#include <cstring>

#include "ground/run_state.h"
#include "ground/sj.h"
#include "platform/console.h"

namespace {

// A blank introduces a word; the word ends at the next of these or at the end of the message.
constexpr const char* word_delimiters = " \n\r\t";
// The keypad keys besides the digits, which the paging service takes as they are.
constexpr const char* keypad_symbols = "*#";

translate_stop stopped;
// Set when an append found no room, so that the stop tells a message too long from one
// with a character no entry fits.
bool overflowed = false;

bool dictionary_loaded() {
    return rs.dict_keys[0] != nullptr;
}

// Appends `digits`; false when the translation would not fit `translated`: it is refused
// rather than cut, so the pager never receives a shortened message.
bool append(const char* digits, std::size_t length) {
    const std::size_t used = std::strlen(rs.translated);
    if (used + length > translated_capacity - 1) {
        overflowed = true;
        return false;
    }
    std::memcpy(rs.translated + used, digits, length);
    rs.translated[used + length] = '\0';
    return true;
}

bool append(const char* digits) {
    return append(digits, std::strlen(digits));
}

bool is_keypad_key(unsigned char b) {
    return is_digit_byte(b) || (b != '\0' && std::strchr(keypad_symbols, b) != nullptr);
}

// The word after a blank at `p` (the blank already passed): replaced whole by the entry whose
// key is the word. A run of several blanks or tabs counts as one separator: the word is the
// first one after the run, and p moves past the run, the word and the one separator after it.
// nullptr when no key is the word.
const char* translate_word(const char* p) {
    // The message is at most 127 bytes, so it always fits line_a.
    std::strcpy(rs.line_a, p);
    const char* word = sj_tokenize(rs.line_a, word_delimiters);
    const char* word_start = p + (word == nullptr ? std::strlen(p) : word - rs.line_a);
    if (word == nullptr) {
        word = "";
    }
    for (std::size_t slot = 0; slot < dict_slots && rs.dict_keys[slot] != nullptr; ++slot) {
        if (sj_compare(rs.dict_keys[slot], word) != 0) {
            continue;
        }
        if (!append(rs.dict_values[slot])) {
            return nullptr;
        }
        const char* after = sj_advance(word_start, static_cast<std::int16_t>(sj_length(word)));
        return *after == '\0' ? after : sj_advance(after, 1);
    }
    return nullptr;
}

// The character at `p` by the first entry whose whole key the text at p begins with, or, when
// none does, a keypad key as it is. nullptr when neither applies.
const char* translate_character(const char* p) {
    for (std::size_t slot = 0; slot < dict_slots && rs.dict_keys[slot] != nullptr; ++slot) {
        const char* key = rs.dict_keys[slot];
        const std::uint16_t key_length = sj_length(key);
        // A key of no whole character (empty, or a lone lead byte) covers no text: taking it
        // would not move p on.
        if (key_length == 0 || sj_ncompare(p, key, 1) != 0 ||
            sj_ncompare(p, key, key_length) != 0) {
            continue;
        }
        if (!append(rs.dict_values[slot])) {
            return nullptr;
        }
        return sj_advance(p, static_cast<std::int16_t>(key_length));
    }
    if (!is_keypad_key(static_cast<unsigned char>(*p)) || !append(p, 1)) {
        return nullptr;
    }
    return p + 1;
}

const char* translate_at(const char* p) {
    if (*p != ' ') {
        return translate_character(p);
    }
    // Without a dictionary there are no words, and blanks are dropped.
    return dictionary_loaded() ? translate_word(p + 1) : p + 1;
}

} // namespace

int translate_message() {
    rs.translated[0] = '\0';
    overflowed = false;
    for (const char* p = rs.message; *p != '\0';) {
        const char* at = p;
        p = translate_at(p);
        if (p == nullptr) {
            stopped = {static_cast<std::size_t>(at - rs.message), *at == ' ' && dictionary_loaded(),
                       overflowed};
            con_printf("\nMessage can't translate.\a\n");
            rs.translated[0] = '\0';
            return 1;
        }
    }
    return 0;
}

translate_stop last_translate_stop() {
    return stopped;
}
