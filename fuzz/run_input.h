// The input of the targets that run the program whole (whole_run, kvd_check): the data files
// and settings split at NUL bytes (group file, kvd.cfg, names.kvd, d.dic, KVDSIM, then what
// the target adds), and the test that passes over inputs whose waits would make a run long.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "ground/sj.h"

namespace fuzz {

constexpr int longest_wait_s = 20;
constexpr std::size_t most_group_lines = 3;
// The group file, kvd.cfg, names.kvd, d.dic and KVDSIM: always there, empty when not given.
constexpr std::size_t run_file_parts = 5;

inline std::vector<std::string> run_parts_of(std::string_view input, std::size_t most) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (parts.size() < most && start <= input.size()) {
        const std::size_t nul = input.find('\0', start);
        const std::size_t end = nul == std::string_view::npos ? input.size() : nul;
        parts.emplace_back(input.substr(start, end - start));
        if (nul == std::string_view::npos) {
            break;
        }
        start = nul + 1;
    }
    parts.resize(std::max(parts.size(), run_file_parts));
    return parts;
}

// Any number in the text above the limit, a minus sign before digits, or a number too long
// to read: a wait or delay that could keep the run going for minutes.
inline bool has_long_number(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') {
            continue;
        }
        std::size_t j = i;
        while (j < text.size() && text[j] >= '0' && text[j] <= '9') {
            ++j;
        }
        if (j - i > 4 || std::atoi(text.substr(i, j - i).c_str()) > longest_wait_s ||
            (i > 0 && text[i - 1] == '-')) {
            return true;
        }
        i = j;
    }
    return false;
}

constexpr int wait_field = 4;

// The wait of one directory line (its fourth field that is not empty) holds a long number.
// `shift_jis`: a lead byte and the byte after it are one character, so a comma there ends no
// field, as the directory's reader takes Shift-JIS; else every comma counts, as in the
// converted text of a file in another set (where a UTF-8 byte may look like a lead byte).
inline bool long_wait(std::string_view line, bool shift_jis) {
    std::string field;
    int fields = 0;
    for (std::size_t k = 0; k <= line.size() && fields < wait_field; ++k) {
        if (k == line.size() || line[k] == ',') {
            fields += field.empty() ? 0 : 1;
            if (fields == wait_field && has_long_number(field)) {
                return true;
            }
            field.clear();
            continue;
        }
        field += line[k];
        if (shift_jis && sj_is_lead(static_cast<unsigned char>(line[k])) && k + 1 < line.size()) {
            field += line[++k];
        }
    }
    return false;
}

// A run that could last long: too many group lines, a long number anywhere in kvd.cfg (the
// delay), or in the wait of a directory line, read either way.
inline bool run_too_long(const std::vector<std::string>& parts) {
    if (static_cast<std::size_t>(std::count(parts[0].begin(), parts[0].end(), '\n')) >=
        most_group_lines) {
        return true;
    }
    if (has_long_number(parts[1])) {
        return true;
    }
    const std::string_view names = parts[2];
    for (std::size_t start = 0; start < names.size();) {
        const std::size_t end = std::min(names.find('\n', start), names.size());
        const std::string_view line = names.substr(start, end - start);
        if (long_wait(line, true) || long_wait(line, false)) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

} // namespace fuzz
