// Fuzzes a whole run of the program in virtual time: the input holds, split at NUL bytes, the
// group file, kvd.cfg, names.kvd, a dictionary "d.dic", the simulation's settings (KVDSIM)
// and, if a sixth part is there, the command-line message. Inputs whose waits would make a
// run long (a wait or delay above 20 s, more than three group lines) are passed over. Every
// run must end with the status its console calls for: 1 when it never began paging, 2 when
// the paging printed an error line, 0 when not. The simulation's
// report goes to report.err in the scratch directory (the last input's is the one left).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "compose/line_select.h"
#include "fuzz_support.h"
#include "run/run_driver.h"

namespace {

constexpr int longest_wait_s = 20;
constexpr std::size_t most_group_lines = 3;

std::vector<std::string> parts_of(std::string_view input) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (parts.size() < 6 && start <= input.size()) {
        const std::size_t nul = input.find('\0', start);
        const std::size_t end = nul == std::string_view::npos ? input.size() : nul;
        parts.emplace_back(input.substr(start, end - start));
        if (nul == std::string_view::npos) {
            break;
        }
        start = nul + 1;
    }
    parts.resize(parts.size() < 5 ? 5 : parts.size());
    return parts;
}

// Any number in the text above the limit, a minus sign before digits, or a number too long
// to read: a wait or delay that could keep the run going for minutes.
bool has_long_number(const std::string& text) {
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

// A run that could last long: too many group lines, a long number anywhere in kvd.cfg (the
// delay), or in the fourth comma-separated field of a directory line (the wait).
bool too_long(const std::vector<std::string>& parts) {
    if (static_cast<std::size_t>(std::count(parts[0].begin(), parts[0].end(), '\n')) >=
        most_group_lines) {
        return true;
    }
    if (has_long_number(parts[1])) {
        return true;
    }
    std::size_t line_start = 0;
    const std::string& names = parts[2];
    while (line_start < names.size()) {
        std::size_t line_end = names.find('\n', line_start);
        if (line_end == std::string::npos) {
            line_end = names.size();
        }
        std::string field;
        int fields = 0;
        for (std::size_t k = line_start; k <= line_end && fields < 4; ++k) {
            const bool comma = k < line_end && names[k] == ',';
            if (k == line_end || comma) {
                if (!field.empty()) {
                    ++fields;
                    if (fields == 4 && has_long_number(field)) {
                        return true;
                    }
                }
                field.clear();
            } else {
                field += names[k];
            }
        }
        line_start = line_end + 1;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string> parts = parts_of(fuzz::bytes_of(data, size));
    // An input that spells the progress line itself (an echoed bad setting) would blur where
    // the paging loop begins on the console.
    if (too_long(parts) || fuzz::bytes_of(data, size).find("\rAccess [") != std::string::npos) {
        return 0;
    }
    fuzz::scratch();
    fuzz::write_file("staff.grp", parts[0]);
    fuzz::write_file("kvd.cfg", parts[1]);
    fuzz::write_file("names.kvd", parts[2]);
    fuzz::write_file("d.dic", parts[3]);
    setenv("KVDSIM", parts[4].c_str(), 1);
    setenv("KVDDIR", fuzz::scratch(), 1);
    unsetenv("KVDLINE");
    unsetenv("KVDTRACE");

    char program[] = "kelvadin";
    char group[] = "staff.grp";
    std::string message = parts.size() > 5 ? parts[5] : std::string();
    char* argv[] = {program, group, message.data(), nullptr};
    const int argc = parts.size() > 5 ? 3 : 2;

    std::fflush(stderr);
    const int saved_err = dup(STDERR_FILENO);
    const int report = open("report.err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(report, STDERR_FILENO);
    use_selected_line();
    con_capture_begin();
    const int status = run_main(argc, argv);
    const std::string console = con_capture_end();
    std::fflush(stderr);
    dup2(saved_err, STDERR_FILENO);
    close(saved_err);
    close(report);

    fuzz::check(console.rfind("Kelvadin  Ver.1.00\n\n", 0) == 0, "no banner");
    // Start-up warnings (an over-long setting, an unknown maker) do not count: the status
    // follows the error lines of the paging loop, and 1 means the loop never began.
    const std::size_t loop = console.find("\rAccess [");
    const bool loop_errors =
        loop != std::string::npos && console.find("\a\n", loop) != std::string::npos;
    const bool any_error = console.find("\a\n") != std::string::npos;
    switch (status) {
    case exit_paged:
        fuzz::check(!loop_errors, "status 0 after an error line of the paging loop");
        break;
    case exit_startup_failure:
        fuzz::check(loop == std::string::npos && any_error, "status 1 without a start-up error");
        break;
    case exit_paging_errors:
        fuzz::check(loop_errors, "status 2 without an error line of the paging loop");
        break;
    default:
        fuzz::fail("exit status out of range");
    }
    return 0;
}
