// Translation of the chosen message into the touch-tone digits a pager receives, using the
// loaded conversion dictionary.
#pragma once

#include <cstddef>

// Turns rs.message into pager digits in rs.translated. 0 on success; on failure prints the
// failure line, leaves rs.translated empty and returns 1.
int translate_message();

// Where the last failed translation stopped, for kvd-check: the byte offset in rs.message of
// the character that no entry fits, or of the blank before the word that no entry is; or the
// digits ran past the room of rs.translated.
struct translate_stop {
    std::size_t offset = 0;
    bool word = false;     // a word after a blank, looked up whole
    bool too_long = false; // the digits would not fit rs.translated
};
translate_stop last_translate_stop();
