// Fuzzes the conversion dictionary loader with arbitrary file contents: whatever the file
// holds, the tables stay within their 511 entries, every entry is a whole piece of one line,
// and releasing them leaves nothing behind.
#include <cstring>

#include "fuzz_support.h"
#include "message/dictionary.h"

namespace {

// An entry is a token of one line read with the 255-byte limit.
constexpr std::size_t longest_entry = line_capacity - 2;

void check_entries(std::size_t count) {
    for (std::size_t n = 0; n < count; ++n) {
        const std::size_t key = std::strlen(rs.dict_keys[n]);
        const std::size_t value = std::strlen(rs.dict_values[n]);
        fuzz::check(key + 1 + value <= longest_entry, "entry longer than a line");
        fuzz::check(!fuzz::has_char_of(rs.dict_keys[n], " \t\r\n"), "key holds a blank");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::session session;
    fuzz::write_file("conv.dic", fuzz::bytes_of(data, size));
    fuzz::set_text(rs.dict_file, dict_name_capacity, "conv.dic");

    const int status = load_dictionary();
    const std::size_t count = fuzz::check_dictionary();
    check_entries(count);
    fuzz::check(status == 0 || count == 0, "a failed load left entries behind");
    fuzz::check(status != 0 || std::strcmp(rs.loaded_dict, "conv.dic") == 0,
                "a successful load did not record the dictionary");
    fuzz::check_nickname_fields();

    free_dictionary();
    fuzz::check(rs.dict_keys[0] == nullptr, "dictionary still held after free_dictionary");
    return 0;
}
