// The pager at the end of a page: what its display shows for the digits the paging centre
// delivers, in numeric mode or in free-word mode (two digits per character by the service's
// table), cut to the characters the display holds.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The digits that switch a page into free-word mode.
inline constexpr std::string_view free_word_header = "*2*2";
// Characters on a pager's display unless a setting gives another size.
inline constexpr std::size_t default_display_length = 16;
// Shown for a code the table leaves blank, and for a lone digit left over at the end.
inline constexpr char unassigned_cell = '_';

// One display cell is one JIS X 0201 byte: ASCII, 0x5C for the yen sign, and the half-width
// katakana 0xA1-0xDF (the voiced marks 0xDE and 0xDF take cells of their own, as they are
// keyed). Read as Shift-JIS, a row of cells is the display as text.
struct pager_page {
    bool free_word = false;
    std::size_t cells = default_display_length; // the display's size
    std::string shown;                          // the cells the display holds
    std::string cut;                            // the cells that did not fit
};

// What a pager whose display holds `display_length` characters shows for `digits`.
pager_page pager_show(std::string_view digits, std::size_t display_length);

// The character the free-word table gives the two digits `row` and `column`, or nothing for a
// blank code or a key that is not a digit.
std::optional<char> free_word_cell(char row, char column);
// The two digits that key `cell` in free-word mode, or nothing when the table has no such
// character.
std::optional<std::string> free_word_code(char cell);
