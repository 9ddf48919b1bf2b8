// Fuzzes the account of a run on a real line, where the modem's answers are all the run knows:
// the result-code reader and the outcome each nickname gets from its commands and answers.
// The input is a script, a line a step: "#" takes the next nickname of a group of three, ">"
// the program sends the rest as a command, "<" the modem sends the rest as a line, "!" the
// console prints the rest as an error line, "~" the line is lost, "." the loop is through
// with the nickname; any other line is a modem line too. The outcomes must follow the first
// dial's and message's result codes, and the report's lines, summary and page be made of it.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>

#include "account/account.h"
#include "fuzz_support.h"
#include "real_line_checks.h"

namespace {

constexpr int group_size = 3;
constexpr const char* nicknames[group_size] = {"taro", "hanako", "jiro"};
constexpr line_time_ns step_ns = 250'000'000;
constexpr result_code all_codes[] = {
    result_code::ok,    result_code::connect,     result_code::ring, result_code::no_carrier,
    result_code::error, result_code::no_dialtone, result_code::busy, result_code::no_answer};

// The result-code reader: each code's own name, in any case and between blanks, is that code.
void check_code_names() {
    for (const result_code code : all_codes) {
        std::string name = result_code_name(code);
        fuzz::check(read_result_code(name) == code, "a result code's name not read as itself");
        for (char& ch : name) {
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        }
        fuzz::check(read_result_code(" \r" + name + "\r\n") == code,
                    "a result code not read in small letters between blanks");
    }
}

bool has_words(const std::string& text) {
    return std::any_of(text.begin(), text.end(),
                       [](char ch) { return static_cast<unsigned char>(ch) > ' ' && ch != '.'; });
}

void run_script(std::string_view script) {
    int nickname = 0;
    line_time_ns t = 0;
    while (!script.empty()) {
        const std::string line(fuzz::head_line(script));
        t += step_ns;
        const char kind = line.empty() ? '<' : line[0];
        const std::string rest = line.empty() ? line : line.substr(1);
        switch (kind) {
        case '#':
            if (nickname < group_size) {
                account_nickname(++nickname, t, true);
            }
            break;
        case '.':
            account_nickname_done(nickname);
            break;
        case '>':
            account_command(t, rest);
            break;
        case '!':
            // The program's error lines always hold words.
            if (has_words(rest)) {
                account_console(rest + "\a\n");
            }
            break;
        case '~':
            account_line_lost(t, EIO);
            break;
        default: {
            const std::string told = account_modem_line(t, kind == '<' ? rest : line);
            const result_code code = read_result_code(kind == '<' ? rest : line);
            fuzz::check(told.empty() || (code != result_code::none &&
                                         told.rfind(std::string("result ") +
                                                        result_code_name(code) + " to the ",
                                                    0) == 0),
                        "a trace word for a line that is no result code");
        }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    check_code_names();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::session session;
    for (int k = 0; k < group_size; ++k) {
        rs.group_names[k] = strdup(nicknames[k]);
    }
    rs.group_count = group_size;
    account_reset();
    run_script(fuzz::bytes_of(data, size));
    account_finish();
    fuzz::check_real_line_account(the_account());
    return 0;
}
