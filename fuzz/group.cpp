// Fuzzes the group file reader: whatever the file holds, at most 99 nicknames are stored, each
// a blank-free piece of one line of the file, with the empty slot after the last.
#include <cstring>

#include "fuzz_support.h"
#include "run/group.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::session session;
    const std::string_view input = fuzz::bytes_of(data, size);
    fuzz::write_file("staff.grp", input);
    const std::string text = fuzz::as_text_mode(input);

    if (load_group("staff.grp") != 0) {
        return 0;
    }
    fuzz::check(rs.group_count >= 0 && rs.group_count < static_cast<int>(group_slots),
                "group_count out of range");
    for (int i = 0; i < rs.group_count; ++i) {
        const char* name = rs.group_names[i];
        fuzz::check(name != nullptr && name[0] != '\0', "empty nickname slot");
        fuzz::check_text(name, line_capacity - 1, "nickname");
        fuzz::check(!fuzz::has_char_of(name, " \t\r\n"), "nickname holds a blank");
        fuzz::check(text.find(name) != std::string::npos, "nickname not from the file");
    }
    fuzz::check(rs.group_names[rs.group_count] == nullptr, "no empty slot after the names");
    return 0;
}
