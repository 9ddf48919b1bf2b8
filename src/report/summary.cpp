// The summary table: a header row, a row per nickname padded to each column's widest cell,
// the totals by outcome, and each fix for the whole run with the nicknames it mends.
#include "report/summary.h"

#include "platform/user_charset.h"

#include <algorithm>
#include <array>

namespace {

constexpr std::size_t columns = 6;
using row = std::array<std::string, columns>;
constexpr std::string_view gap = "  ";
// Between the counts of the totals: the outcomes' names hold commas of their own.
constexpr std::string_view totals_separator = "; ";

// Whether the pager got a page: its display is shown, empty or not.
bool page_arrived(outcome o) {
    return o == outcome::paged || o == outcome::paged_part_lost || o == outcome::paged_message_lost;
}

std::string why_and_fix(const nickname_account& n) {
    if (n.fix.empty()) {
        return n.reason;
    }
    return n.reason.empty() ? "fix: " + n.fix : n.reason + "; fix: " + n.fix;
}

row row_of(const nickname_account& n) {
    return {std::to_string(n.index),
            n.nickname,
            n.number.empty() ? "-" : n.number,
            outcome_name(n.result),
            n.shown.empty() && !page_arrived(n.result) ? "" : "\"" + n.shown + "\"",
            why_and_fix(n)};
}

std::string padded(const std::string& cell, std::size_t width, bool right) {
    const std::size_t w = display_width(cell);
    const std::string fill(width > w ? width - w : 0, ' ');
    return right ? fill + cell : cell + fill;
}

} // namespace

std::size_t display_width(std::string_view text) {
    // Counted as the report's conversion writes the text, escapes of bytes that are no text and
    // of pairs without a character included, so that the columns stay aligned.
    return shown_columns(text);
}

std::string totals_line(const run_totals& totals) {
    std::string line =
        std::to_string(totals.nicknames) + (totals.nicknames == 1 ? " nickname" : " nicknames");
    if (totals.nicknames == 0) {
        return line + ": nobody was paged";
    }
    std::string_view separator = ": ";
    for (std::size_t k = 0; k < outcome_count; ++k) {
        if (totals.by_outcome[k] == 0) {
            continue;
        }
        line += separator;
        line += std::to_string(totals.by_outcome[k]) + " " + outcome_name(static_cast<outcome>(k));
        separator = totals_separator;
    }
    return line;
}

std::string run_fix_line(const run_fix& fix, const run_account& account) {
    std::string line = "fix for ";
    if (fix.nicknames.size() == account.nicknames.size() && fix.nicknames.size() > 2) {
        line += "all " + std::to_string(fix.nicknames.size()) + " nicknames";
    } else {
        const char* separator = "";
        for (const std::size_t k : fix.nicknames) {
            line += separator + account.nicknames[k].nickname;
            separator = ", ";
        }
    }
    return line + ": " + fix.text;
}

std::vector<std::string> summary_lines(const run_account& account) {
    std::vector<row> rows{{"#", "nickname", "number", "outcome", "shows", "why"}};
    for (const nickname_account& n : account.nicknames) {
        rows.push_back(row_of(n));
    }
    std::array<std::size_t, columns> width{};
    for (const row& r : rows) {
        for (std::size_t c = 0; c < columns; ++c) {
            width[c] = std::max(width[c], display_width(r[c]));
        }
    }
    std::vector<std::string> lines;
    for (const row& r : rows) {
        std::string line;
        for (std::size_t c = 0; c < columns; ++c) {
            const bool last = c + 1 == columns;
            line += last ? r[c] : padded(r[c], width[c], c == 0);
            if (!last) {
                line += gap;
            }
        }
        while (!line.empty() && line.back() == ' ') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    lines.push_back(totals_line(account.totals));
    for (const run_fix& fix : account.run_fixes) {
        lines.push_back(run_fix_line(fix, account));
    }
    return lines;
}
