// Test helper: the summary the program writes on standard error at the end of a run (in
// UTF-8, the C locale's), read back into its rows by the columns of its header, its totals
// line and the fixes of the whole run under it. Columns are counted in Shift-JIS, where a
// byte is a column (a kanji is two). And where the report's lines stand on a terminal that
// the console shares.
#pragma once

#include "e2e/program_run.h"

#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace e2e {

struct summary_row {
    std::string index;
    std::string nickname;
    std::string number;
    std::string outcome;
    std::string shows; // with its quotes; empty when nothing is shown
    std::string why;
};

struct run_summary {
    bool found = false;
    std::vector<summary_row> rows;
    std::string totals;
    std::vector<std::string> fixes; // "fix for taro, hanako: delay=14 in kvd.cfg", in order
};

inline std::string trimmed_cell(const std::string& line, std::size_t from, std::size_t to) {
    if (from >= line.size()) {
        return {};
    }
    std::string cell = line.substr(from, to == std::string::npos ? to : to - from);
    while (!cell.empty() && cell.back() == ' ') {
        cell.pop_back();
    }
    while (!cell.empty() && cell.front() == ' ') {
        cell.erase(0, 1);
    }
    return cell;
}

inline run_summary read_summary(const std::string& err_utf8) {
    run_summary s;
    const std::string err = convert_text(err_utf8, "CP932", "UTF-8");
    std::istringstream in(err);
    std::vector<std::string> lines;
    bool in_table = false;
    static const std::regex totals(R"(^\d+ nicknames?(: .*)?$)");
    std::string header;
    for (std::string line; std::getline(in, line);) {
        // "#" is right-aligned over the places: " #" from the tenth row on.
        if (!in_table && line.find_first_not_of(' ') == line.find("#  nickname") &&
            line.find("#  nickname") != std::string::npos) {
            in_table = true;
            header = line;
            continue;
        }
        if (!in_table) {
            continue;
        }
        if (std::regex_match(line, totals)) {
            s.totals = line;
            s.found = true;
            for (std::string rest; std::getline(in, rest) && rest.starts_with("fix for ");) {
                s.fixes.push_back(convert_text(rest, "UTF-8", "CP932"));
            }
            break;
        }
        lines.push_back(line);
    }
    if (!s.found) {
        return s;
    }
    const char* names[] = {"nickname", "number", "outcome", "shows", "why"};
    std::size_t at[6] = {0};
    for (int k = 0; k < 5; ++k) {
        at[k + 1] = header.find(std::string("  ") + names[k]) + 2;
    }
    const auto cell = [&](const std::string& line, std::size_t from, std::size_t to) {
        return convert_text(trimmed_cell(line, from, to), "UTF-8", "CP932");
    };
    for (const std::string& line : lines) {
        summary_row r;
        r.index = cell(line, 0, at[1]);
        r.nickname = cell(line, at[1], at[2]);
        r.number = cell(line, at[2], at[3]);
        r.outcome = cell(line, at[3], at[4]);
        r.shows = cell(line, at[4], at[5]);
        r.why = cell(line, at[5], std::string::npos);
        s.rows.push_back(r);
    }
    return s;
}

// What is wrong with the place of the report's lines on the screen of a run that shares the
// terminal with the console (the lines of screen_of): below each progress line
// "Access [ i/ n]", up to the next one or the summary, the report's lines (those beginning
// with `prefix`) must be nickname i's, at least one, and no line empty. Empty when all is
// in place.
inline std::string lines_out_of_place(const std::vector<std::string>& screen,
                                      const std::vector<std::string>& nicknames,
                                      const std::string& prefix) {
    std::vector<std::size_t> progress;
    std::size_t end = screen.size();
    for (std::size_t k = 0; k < screen.size(); ++k) {
        if (screen[k].starts_with("Access [")) {
            progress.push_back(k);
        } else if (screen[k].find("#  nickname") != std::string::npos && end == screen.size()) {
            end = k;
        }
    }
    if (progress.size() != nicknames.size()) {
        return std::to_string(progress.size()) + " progress lines for " +
               std::to_string(nicknames.size()) + " nicknames";
    }
    std::string wrong;
    for (std::size_t i = 0; i < progress.size(); ++i) {
        const std::size_t until = i + 1 < progress.size() ? progress[i + 1] : end;
        std::size_t own = 0;
        for (std::size_t k = progress[i] + 1; k < until; ++k) {
            if (screen[k].empty()) {
                wrong += "an empty line under " + screen[progress[i]] + "\n";
            } else if (screen[k].starts_with(prefix)) {
                const bool its_own = screen[k].starts_with(prefix + nicknames[i] + " ");
                own += its_own ? 1 : 0;
                if (!its_own) {
                    wrong += "under " + screen[progress[i]] + ": " + screen[k] + "\n";
                }
            }
        }
        if (own == 0) {
            wrong += "no line of " + nicknames[i] + " under " + screen[progress[i]] + "\n";
        }
    }
    return wrong;
}

} // namespace e2e
