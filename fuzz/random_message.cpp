// Fuzzes the random message file: the input is the file that a "/r=" message names, and a
// clock derived from the input seeds the draw. The message either stays as it was or becomes
// one message of the file cut at its first blank: not a comment, within `message`.
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "message/message_choice.h"

namespace {

std::uint32_t fuzz_clock_value = 0;
std::uint32_t fuzz_clock() {
    return fuzz_clock_value;
}

// A seed that differs between inputs but is the same for every run of one input.
std::uint32_t seed_of(std::string_view input) {
    std::uint32_t h = 2166136261u;
    for (const char c : input) {
        h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    }
    return h;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::session session;
    const std::string_view input = fuzz::bytes_of(data, size);
    fuzz::write_file("msgs.txt", input);
    fuzz_clock_value = seed_of(input);
    set_message_clock(fuzz_clock);

    // The prefix in either case, and the file name ended by a blank as a directory gives it.
    const char* request = (size % 2 == 0) ? "/r=msgs.txt tail" : "/R=msgs.txt";
    fuzz::set_text(rs.message, message_capacity, request);
    choose_message();
    fuzz::check_nickname_fields();

    if (std::strcmp(rs.message, request) == 0) {
        return 0;
    }
    // A line that begins with a blank is a message too, cut to nothing at that blank.
    const std::string chosen = rs.message;
    fuzz::check(!fuzz::has_char_of(rs.message, " \t\r\n"), "message holds a blank");
    fuzz::check(chosen.empty() || chosen[0] != ';', "a comment line was chosen");
    fuzz::check(fuzz::as_text_mode(input).find(chosen) != std::string::npos,
                "message is not from the file");
    return 0;
}
