// The summary table: a header row, a row per nickname padded to each column's widest cell,
// and the totals by outcome.
#include "report/summary.h"

#include "ground/sj.h"

#include <algorithm>
#include <array>

namespace {

constexpr std::size_t columns = 6;
using row = std::array<std::string, columns>;
constexpr std::string_view gap = "  ";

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
            n.shown.empty() && n.result != outcome::paged ? "" : "\"" + n.shown + "\"",
            why_and_fix(n)};
}

std::string padded(const std::string& cell, std::size_t width, bool right) {
    const std::size_t w = display_width(cell);
    const std::string fill(width > w ? width - w : 0, ' ');
    return right ? fill + cell : cell + fill;
}

} // namespace

std::size_t display_width(std::string_view text) {
    std::size_t width = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool pair = sj_is_lead(static_cast<unsigned char>(text[i])) && i + 1 < text.size() &&
                          text[i + 1] != '\0';
        width += pair ? 2 : 1;
        i += pair ? 1 : 0;
    }
    return width;
}

std::string totals_line(const run_totals& totals) {
    std::string line =
        std::to_string(totals.nicknames) + (totals.nicknames == 1 ? " nickname" : " nicknames");
    const char* separator = ": ";
    for (std::size_t k = 0; k < outcome_count; ++k) {
        if (totals.by_outcome[k] == 0) {
            continue;
        }
        line += separator;
        line += std::to_string(totals.by_outcome[k]) + " " + outcome_name(static_cast<outcome>(k));
        separator = ", ";
    }
    return line;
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
    return lines;
}
