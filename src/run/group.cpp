// The group file: one nickname per line, the first token of the line; lines whose first byte
// is ";" are comments and lines without a token are skipped.
#include "run/group.h"

#include "ground/run_state.h"
#include "ground/sj.h"
#include "ground/text_file.h"
#include "platform/console.h"

#include <cstring>

namespace {

constexpr const char* name_delimiters = " \t\n\r";

// Reads the nicknames of the open file; the count so far is in `count`.
int read_names(std::FILE* f, const char* path, std::size_t& count) {
    while (text_read_line(rs.line_a, line_read_limit, f) != nullptr) {
        if (std::strncmp(rs.line_a, ";", 1) == 0) {
            continue;
        }
        const char* name = sj_tokenize(rs.line_a, name_delimiters);
        if (name == nullptr) {
            continue;
        }
        // The last slot stays empty as the end of the table.
        if (count + 1 >= group_slots) {
            con_printf("Too many names in \"%s\".\a\n", path);
            return 1;
        }
        char* copy = state_copy(name);
        if (copy == nullptr) {
            con_printf("Group names overflow.\a\n");
            return 1;
        }
        rs.group_names[count++] = copy;
        rs.group_names[count] = nullptr;
    }
    if (!text_at_end(f)) {
        con_printf("\"%s\" broken.\a\n", path);
        return 1;
    }
    return 0;
}

} // namespace

int load_group(const char* path) {
    std::FILE* f = open_data_file(path, rs.line_a);
    if (f == nullptr) {
        con_printf("\"%s\" not found.\a\n", path);
        return 1;
    }
    std::size_t count = 0;
    const int result = read_names(f, path, count);
    text_close(f);
    if (result == 0) {
        rs.group_count = static_cast<std::int16_t>(count);
    }
    return result;
}
