// The nickname directory "names.kvd": comma-separated entries NICKNAME,DICTIONARY,NUMBER,
// WAIT,MESSAGE, scanned afresh for every nickname; "*" as the dictionary means none.
#include "run/nickname.h"

#include "call/timing.h"
#include "ground/run_state.h"
#include "ground/sj.h"
#include "ground/text_file.h"
#include "message/dictionary.h"
#include "platform/console.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* directory_name = "names.kvd";
constexpr const char* field_delimiters = ",";
constexpr const char* blanks = " \n\r\t";
constexpr const char* line_ends = "\n\r";
constexpr const char* no_entry = "*";

// The next field of the entry being split, or "" when the line has no more fields.
const char* next_field() {
    const char* f = sj_tokenize(nullptr, field_delimiters);
    return f != nullptr ? f : "";
}

// Copies a field into line_b (a field is at most a line long) and cuts it at the first
// blank, byte-wise.
char* cut_field(const char* field) {
    std::strcpy(rs.line_b, field);
    if (char* blank = std::strpbrk(rs.line_b, blanks); blank != nullptr) {
        *blank = '\0';
    }
    return rs.line_b;
}

// True when the open directory's line now in line_a is the entry of `nickname`.
bool is_entry_of(const char* nickname) {
    const char* first = sj_tokenize(rs.line_a, field_delimiters);
    if (first == nullptr) {
        return false;
    }
    std::strcpy(rs.line_b, first);
    if (char* blank = sj_find_any(rs.line_b, blanks); blank != nullptr) {
        *blank = '\0';
    }
    return sj_compare(rs.line_b, nickname) == 0;
}

// The dictionary named by the entry: kept when it is the one loaded, released otherwise and
// the new one (if any) left in dict_file for the run driver to load.
int decide_dictionary(const char* name) {
    if (std::strlen(name) >= dict_name_capacity) {
        con_printf("\nDictionary name is too long.\a\n");
        return 1;
    }
    if (casecmp_blind(name, rs.loaded_dict) == 0) {
        rs.dict_file[0] = '\0';
        return 0;
    }
    std::strcpy(rs.dict_file, std::strcmp(name, no_entry) == 0 ? "" : name);
    rs.loaded_dict[0] = '\0';
    free_dictionary();
    return 0;
}

int take_pager_number(const char* number) {
    if (number[0] == '\0' || std::strcmp(number, no_entry) == 0) {
        con_printf("\nBell number not defined.\a\n");
        return 1;
    }
    if (std::strlen(number) >= pager_number_capacity) {
        con_printf("\nBell number is too long.\a\n");
        return 1;
    }
    std::strcpy(rs.pager_number, number);
    return 0;
}

int take_message(const char* text) {
    if (text[0] == '\0') {
        return 0;
    }
    if (std::strlen(text) >= message_capacity) {
        con_printf("\nMessage is too long.\a\n");
        return 1;
    }
    std::strcpy(rs.message, text);
    if (char* end = sj_find_any(rs.message, line_ends); end != nullptr) {
        *end = '\0';
    }
    return 0;
}

// Takes fields 2 to 5 of the matching entry, whose first field sj_tokenize has just split.
int take_entry() {
    if (decide_dictionary(cut_field(next_field())) != 0) {
        return 1;
    }
    if (take_pager_number(cut_field(next_field())) != 0) {
        return 1;
    }
    rs.wait_s = static_cast<std::int16_t>(std::strtol(cut_field(next_field()), nullptr, 10));
    return take_message(next_field());
}

} // namespace

int lookup_nickname(int i) {
    std::FILE* f = open_data_file(directory_name, rs.line_a);
    if (f == nullptr) {
        con_printf("\n\"%s\" not found.\a\n", directory_name);
        rs.group_count = 0;
        return 1;
    }
    const char* nickname = rs.group_names[i - 1];
    bool found = false;
    while (!found && text_read_line(rs.line_a, line_read_limit, f) != nullptr) {
        found = is_entry_of(nickname);
    }
    // A read that a break stopped (a FIFO, a device that never ends) is the break's, not a
    // nickname missing from the directory: the loop ends as after a break in a call.
    if (!found && !text_at_end(f) && esc_pressed()) {
        text_close(f);
        rs.group_count = 0;
        con_printf("\nBell call break @ `%s'.\a\n", nickname);
        return 1;
    }
    const int result = found ? take_entry() : 1;
    if (!found) {
        con_printf("\nNickname \"%s\" not defined.\a\n", nickname);
    }
    text_close(f);
    return result;
}
