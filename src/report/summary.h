// The summary at the end of every run: one row per nickname in group order (index, nickname,
// number, outcome, what the pager shows, why and the change to the files that would page it),
// columns aligned by display width, then the totals line.
#pragma once

#include "account/account.h"

#include <string>
#include <string_view>
#include <vector>

// Columns a Shift-JIS text takes on a terminal: two for a double-byte character (kanji), one
// for every other byte (ASCII, half-width kana).
std::size_t display_width(std::string_view text);

// "5 nicknames: 4 paged, 1 not paged".
std::string totals_line(const run_totals& totals);

// The summary's lines (Shift-JIS, without line ends).
std::vector<std::string> summary_lines(const run_account& account);
