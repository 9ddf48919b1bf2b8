// Fuzzes the nickname directory and the preparation of each nickname's message: the first
// line of the input lists nicknames (blank-separated), the rest is "names.kvd". For every
// nickname the paging loop's steps before the call run (lookup, dictionary, choice,
// translation), with a dictionary and a random message file in the data directory, and every
// field stays within its buffer after every step.
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "message/dictionary.h"
#include "message/message_choice.h"
#include "message/translate.h"
#include "run/group.h"
#include "run/nickname.h"

namespace {

std::uint32_t fixed_clock() {
    return 12345;
}

void write_data_files(std::string_view nicknames, std::string_view directory) {
    std::string group;
    std::size_t start = 0;
    while (start < nicknames.size()) {
        const std::size_t blank = nicknames.find(' ', start);
        const std::size_t end = blank == std::string_view::npos ? nicknames.size() : blank;
        group.append(nicknames.substr(start, end - start)).append("\n");
        start = end + 1;
    }
    fuzz::write_file("staff.grp", group);
    // Without a directory part the directory is missing, which ends the loop.
    if (directory.empty()) {
        std::remove("names.kvd");
    } else {
        fuzz::write_file("names.kvd", directory);
    }
    fuzz::write_file("kana.dic", "A=11 B=12 HELLO=444 \x83\x41=11 \x83\x43=12\r\n");
    fuzz::write_file("msgs.txt", "; random\r\n1122\r\n3344 55\r\n");
}

// The run driver's steps 2 to 5 for the i-th nickname.
void prepare(int i) {
    if (lookup_nickname(i) != 0) {
        fuzz::check_nickname_fields();
        return;
    }
    fuzz::check(rs.pager_number[0] != '\0' && std::strcmp(rs.pager_number, "*") != 0,
                "a nickname accepted without a pager number");
    fuzz::check(!fuzz::has_char_of(rs.pager_number, " \t\r\n,"), "pager number holds a separator");
    fuzz::check(!fuzz::has_char_of(rs.message, "\r\n"), "message holds a line end");
    fuzz::check_nickname_fields();
    if (rs.dict_file[0] != '\0') {
        load_dictionary();
        fuzz::check_dictionary();
    }
    choose_message();
    fuzz::check_nickname_fields();
    translate_message();
    fuzz::check_nickname_fields();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::session session;
    set_message_clock(fixed_clock);
    std::string_view input = fuzz::bytes_of(data, size);
    const std::string_view nicknames = fuzz::head_line(input);
    write_data_files(nicknames, input);
    if (load_group("staff.grp") != 0) {
        return 0;
    }
    // The count is read again before every nickname: a missing directory sets it to 0.
    for (int i = 1; i <= rs.group_count; ++i) {
        prepare(i);
    }
    return 0;
}
