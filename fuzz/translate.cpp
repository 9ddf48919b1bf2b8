// Fuzzes message translation: the first line of the input is the message (cut to the 127
// bytes that `message` holds), the rest is the conversion dictionary loaded before it. A
// translation either fails with an empty result or holds only dictionary values and keypad
// characters; without a dictionary it is exactly the message's keypad characters.
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "message/dictionary.h"
#include "message/translate.h"

namespace {

constexpr const char* keypad = "0123456789*#";

bool is_keypad(char c) {
    return c != '\0' && std::strchr(keypad, c) != nullptr;
}

// Without a dictionary only keypad characters pass and blanks are dropped.
std::string plain_translation(const char* message, bool& ok) {
    std::string out;
    ok = true;
    for (const char* p = message; *p != '\0'; ++p) {
        if (*p == ' ') {
            continue;
        }
        if (!is_keypad(*p)) {
            ok = false;
            return {};
        }
        out += *p;
    }
    return out;
}

void check_against_dictionary(std::size_t entries) {
    std::string allowed = keypad;
    for (std::size_t n = 0; n < entries; ++n) {
        allowed += rs.dict_values[n];
    }
    for (const char* p = rs.translated; *p != '\0'; ++p) {
        fuzz::check(allowed.find(*p) != std::string::npos, "translation holds a foreign byte");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::session session;
    std::string_view input = fuzz::bytes_of(data, size);
    const std::string_view message = fuzz::head_line(input);
    fuzz::set_text(rs.message, message_capacity, message);

    std::size_t entries = 0;
    if (!input.empty()) {
        fuzz::write_file("conv.dic", input);
        fuzz::set_text(rs.dict_file, dict_name_capacity, "conv.dic");
        load_dictionary();
        entries = fuzz::check_dictionary();
    }

    const int status = translate_message();
    fuzz::check_nickname_fields();
    fuzz::check(status == 0 || rs.translated[0] == '\0', "a failed translation left digits");
    if (status == 0 && entries == 0) {
        bool ok = false;
        const std::string expected = plain_translation(rs.message, ok);
        fuzz::check(ok, "a message with letters translated without a dictionary");
        fuzz::check(expected == rs.translated, "keypad characters not passed through exactly");
    }
    if (status == 0) {
        check_against_dictionary(entries);
    }
    return 0;
}
