// The summary at the end of every run: one row per nickname in group order (index, nickname,
// number, outcome, what the pager shows, why and the change to its files that would page it),
// columns aligned by display width, then the totals line and a line for each change of the
// whole run's settings that would page nicknames, naming them.
#pragma once

#include "account/account.h"

#include <string>
#include <string_view>
#include <vector>

// Columns a Shift-JIS text takes on a terminal as the report writes it: two for a double-byte
// character (kanji), one for ASCII and half-width kana, escaped_byte_width for a byte that is
// no text (written as \xHH).
std::size_t display_width(std::string_view text);

// "5 nicknames: 4 paged; 1 paged, part lost", "0 nicknames: nobody was paged".
std::string totals_line(const run_totals& totals);

// "fix for taro, hanako: delay=14 in kvd.cfg"; "fix for all 24 nicknames: ..." when it mends
// every nickname of the group.
std::string run_fix_line(const run_fix& fix, const run_account& account);

// The summary's lines (Shift-JIS, without line ends).
std::vector<std::string> summary_lines(const run_account& account);
