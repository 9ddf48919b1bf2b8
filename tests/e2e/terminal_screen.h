// Test helper: what a terminal shows after the bytes a run wrote to it, line by line, for
// tests of what stands on the screen in the end rather than of every byte on the way.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace e2e {

// The lines a terminal shows after `bytes` (UTF-8): a carriage return goes back to the start
// of the line, a backspace one column back, ESC [ K erases to the end of the line; a kanji
// takes two columns. Blanks at the end of a line are not told from an erased end.
inline std::vector<std::string> screen_of(const std::string& bytes) {
    std::vector<std::vector<std::string>> cells(1);
    std::size_t col = 0;
    const auto put = [&](const std::string& ch, std::size_t width) {
        std::vector<std::string>& row = cells.back();
        if (row.size() < col + width) {
            row.resize(col + width);
        }
        row[col] = ch;
        for (std::size_t k = 1; k < width; ++k) {
            row[col + k].clear();
        }
        col += width;
    };
    for (std::size_t i = 0; i < bytes.size();) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c == '\r' || c == '\n' || c == '\b') {
            col = c == '\r' ? 0 : c == '\b' ? (col > 0 ? col - 1 : 0) : 0;
            if (c == '\n') {
                cells.emplace_back();
            }
            ++i;
            continue;
        }
        if (bytes.compare(i, 3, "\x1b[K") == 0) {
            cells.back().resize(std::min(cells.back().size(), col));
            i += 3;
            continue;
        }
        const std::size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        // CJK ideographs (U+4E00 on, three bytes from 0xE4) are wide; half-width kana are not.
        const bool wide = n == 3 && c >= 0xE4 && c <= 0xE9;
        put(bytes.substr(i, n), wide ? 2 : 1);
        i += n;
    }
    std::vector<std::string> out;
    for (const std::vector<std::string>& row : cells) {
        std::string line;
        for (const std::string& cell : row) {
            line += cell.empty() ? "" : cell;
        }
        line.erase(line.find_last_not_of(' ') + 1);
        out.push_back(line);
    }
    while (!out.empty() && out.back().empty()) {
        out.pop_back();
    }
    return out;
}

} // namespace e2e
