// The conversion dictionary: reads KEY=VALUE entries, separated by blanks, from a Shift-JIS
// text file into the key and value tables of run_state, and releases them again.
#include "message/dictionary.h"

#include <cstring>
#include <new>

#include "ground/run_state.h"
#include "ground/sj.h"
#include "ground/text_file.h"
#include "platform/console.h"

namespace {

// Entries are separated by blanks; CR and LF end the line.
constexpr const char* entry_delimiters = " \n\r\t";
// The key table is ended by an empty slot, so one slot fewer than the table holds entries.
constexpr std::size_t max_entries = dict_slots - 1;

enum class load_result { loaded, not_dictionary, overflow };

// A heap copy of the first `length` bytes of `text`, or nullptr when memory is exhausted.
char* heap_copy(const char* text, std::size_t length) {
    char* copy = new (std::nothrow) char[length + 1];
    if (copy == nullptr) {
        return nullptr;
    }
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

// Stores the entry in `line_b` (split at its first "=") in slot `slot`.
load_result store_entry(std::size_t slot) {
    const char* equals = sj_find_char(rs.line_b, '=');
    if (equals == nullptr) {
        return load_result::not_dictionary;
    }
    // Refused before it is stored, so that the empty end slot always stays inside the table.
    if (slot >= max_entries) {
        return load_result::overflow;
    }
    char* key = heap_copy(rs.line_b, static_cast<std::size_t>(equals - rs.line_b));
    char* value = heap_copy(equals + 1, std::strlen(equals + 1));
    if (key == nullptr || value == nullptr) {
        // No room for the copies is the same as no room in the tables.
        delete[] key;
        delete[] value;
        return load_result::overflow;
    }
    rs.dict_keys[slot] = key;
    rs.dict_values[slot] = value;
    rs.dict_keys[slot + 1] = nullptr;
    return load_result::loaded;
}

// Stores every entry of the line in `line_a`, counting them in `held`.
load_result store_line(std::size_t& held) {
    for (char* entry = sj_tokenize(rs.line_a, entry_delimiters); entry != nullptr;
         entry = sj_tokenize(nullptr, entry_delimiters)) {
        // An entry is at most a line long, so it always fits line_b.
        std::strcpy(rs.line_b, entry);
        const load_result result = store_entry(held);
        if (result != load_result::loaded) {
            return result;
        }
        ++held;
    }
    return load_result::loaded;
}

void report(load_result result) {
    if (result == load_result::not_dictionary) {
        con_printf("\n\"%s\" is not dictionary.\a\n", rs.dict_file);
    } else {
        con_printf("\nDictionary overflow.\a\n");
    }
}

// Keeps the name of the dictionary whose entries the tables now hold (or that was tried).
void record_loaded() {
    std::strncpy(rs.loaded_dict, rs.dict_file, dict_name_capacity - 1);
    rs.loaded_dict[dict_name_capacity - 1] = '\0';
}

} // namespace

int load_dictionary() {
    // The tables hold one dictionary at a time, filled from the first slot.
    free_dictionary();
    std::FILE* file = open_data_file(rs.dict_file, rs.line_a);
    if (file == nullptr) {
        con_printf("\n\"%s\" not found.\a\n", rs.dict_file);
        return 1;
    }
    std::size_t held = 0;
    while (text_read_line(rs.line_a, line_read_limit, file) != nullptr) {
        if (text_line_is_empty(rs.line_a)) {
            continue;
        }
        const load_result result = store_line(held);
        if (result != load_result::loaded) {
            report(result);
            free_dictionary();
            text_close(file);
            return 1;
        }
    }
    int status = 0;
    if (!text_at_end(file)) {
        con_printf("\n\"%s\" broken.\a\n", rs.dict_file);
        free_dictionary();
        status = 1;
    }
    // Also after a broken read, so that the nicknames that follow do not try it again.
    record_loaded();
    text_close(file);
    return status;
}
