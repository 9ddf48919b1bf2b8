// The pager's display: numeric pages shown as keyed, free-word pages decoded two digits per
// character by the service's table, and the display's length limit.
#include "sim/pager_display.h"

#include <array>

namespace {

constexpr std::size_t table_side = 10;
// No character: a blank code of the table.
constexpr char blank = '\0';

// The free-word table of the paging service, row digit first and column digit second, both in
// keypad order 1 2 ... 9 0. Half-width katakana are JIS X 0201 bytes; 0x5C is the yen sign.
using table_row = std::array<char, table_side>;
constexpr std::array<table_row, table_side> free_word_table{{
    // ア イ ウ エ オ A B C D E
    {'\xB1', '\xB2', '\xB3', '\xB4', '\xB5', 'A', 'B', 'C', 'D', 'E'},
    // カ キ ク ケ コ F G H I J
    {'\xB6', '\xB7', '\xB8', '\xB9', '\xBA', 'F', 'G', 'H', 'I', 'J'},
    // サ シ ス セ ソ K L M N O
    {'\xBB', '\xBC', '\xBD', '\xBE', '\xBF', 'K', 'L', 'M', 'N', 'O'},
    // タ チ ツ テ ト P Q R S T
    {'\xC0', '\xC1', '\xC2', '\xC3', '\xC4', 'P', 'Q', 'R', 'S', 'T'},
    // ナ ニ ヌ ネ ノ U V W X Y
    {'\xC5', '\xC6', '\xC7', '\xC8', '\xC9', 'U', 'V', 'W', 'X', 'Y'},
    // ハ ヒ フ ヘ ホ Z ? ! - /
    {'\xCA', '\xCB', '\xCC', '\xCD', '\xCE', 'Z', '?', '!', '-', '/'},
    // マ ミ ム メ モ ¥ & (blank) (blank) (blank)
    {'\xCF', '\xD0', '\xD1', '\xD2', '\xD3', '\x5C', '&', blank, blank, blank},
    // ヤ ( ユ ) ヨ * # space (blank) (blank)
    {'\xD4', '(', '\xD5', ')', '\xD6', '*', '#', ' ', blank, blank},
    // ラ リ ル レ ロ 1 2 3 4 5
    {'\xD7', '\xD8', '\xD9', '\xDA', '\xDB', '1', '2', '3', '4', '5'},
    // ワ ヲ ン ゛ ゜ 6 7 8 9 0
    {'\xDC', '\xA6', '\xDD', '\xDE', '\xDF', '6', '7', '8', '9', '0'},
}};

// Keypad order: digit 1 is the first row or column, digit 0 the tenth.
constexpr std::optional<std::size_t> table_index(char digit) {
    if (digit < '0' || digit > '9') {
        return std::nullopt;
    }
    return digit == '0' ? table_side - 1 : static_cast<std::size_t>(digit - '1');
}

constexpr char keypad_digit(std::size_t index) {
    return index == table_side - 1 ? '0' : static_cast<char>('1' + index);
}

// Puts `cell` on the display, or among the cut cells once the display is full.
void place(pager_page& page, char cell, std::size_t display_length) {
    std::string& into = page.shown.size() < display_length ? page.shown : page.cut;
    into.push_back(cell);
}

} // namespace

std::optional<char> free_word_cell(char row, char column) {
    const std::optional<std::size_t> r = table_index(row);
    const std::optional<std::size_t> c = table_index(column);
    if (!r || !c) {
        return std::nullopt;
    }
    const char cell = free_word_table[*r][*c];
    if (cell == blank) {
        return std::nullopt;
    }
    return cell;
}

std::optional<std::string> free_word_code(char cell) {
    if (cell == blank) {
        return std::nullopt;
    }
    for (std::size_t r = 0; r < table_side; ++r) {
        for (std::size_t c = 0; c < table_side; ++c) {
            if (free_word_table[r][c] == cell) {
                return std::string{keypad_digit(r), keypad_digit(c)};
            }
        }
    }
    return std::nullopt;
}

pager_page pager_show(std::string_view digits, std::size_t display_length) {
    pager_page page;
    page.cells = display_length;
    if (!digits.starts_with(free_word_header)) {
        for (const char d : digits) {
            place(page, d, display_length);
        }
        return page;
    }
    page.free_word = true;
    const std::string_view codes = digits.substr(free_word_header.size());
    for (std::size_t i = 0; i < codes.size(); i += 2) {
        const std::optional<char> cell =
            i + 1 < codes.size() ? free_word_cell(codes[i], codes[i + 1]) : std::nullopt;
        place(page, cell.value_or(unassigned_cell), display_length);
    }
    return page;
}
