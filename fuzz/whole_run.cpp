// Fuzzes a whole run of the program in virtual time: the input holds, split at NUL bytes, the
// group file, kvd.cfg, names.kvd, a dictionary "d.dic", the simulation's settings (KVDSIM)
// and, if a sixth part is there, the command-line message. Inputs whose waits would make a
// run long (a wait or delay above 20 s, more than three group lines) are passed over. Every
// run must end with the status its console calls for: 1 when it never began paging, 2 when
// the paging printed an error line, 0 when not. The simulation's
// report goes to report.err in the scratch directory (the last input's is the one left).
// The run is also witnessed as a real line's run would be: the account hears the loop, the
// console and the modem's lines, but no call of the network, and must decide every nickname
// by the result codes alone (real_line_checks.h).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "account/account.h"
#include "compose/line_select.h"
#include "fuzz_support.h"
#include "machine/machine.h"
#include "phone/line_trace.h"
#include "real_line_checks.h"
#include "run/run_driver.h"
#include "run_input.h"

namespace {

line_time_ns line_now() {
    const machine* m = line_machine();
    return m != nullptr ? m->now() : 0;
}

// What a real line tells the account: the commands and the modem's lines crossing the cable,
// a lost line, a refused call; the simulated network's calls are not told.
class real_line_witness final : public line_listener {
  public:
    void command_line(line_time_ns t, std::string_view command) override {
        account_command(t, command);
    }
    std::string modem_line(line_time_ns t, std::string_view line) override {
        return account_modem_line(t, line);
    }
    void line_lost(line_time_ns t, int error) override { account_line_lost(t, error); }
    void call_refused(line_time_ns t, std::string_view why) override {
        (void)t;
        account_call_refused(why);
    }
};

real_line_witness witness;

void witness_start() {
    account_reset();
    set_nickname_hook([](int i) { account_nickname(i, line_now(), true); });
    set_nickname_end_hook([](int i) { account_nickname_done(i); });
    con_set_listener(
        [](const char* text, std::size_t n) { account_console(std::string_view(text, n)); });
    line_set_watchers({&witness, [](const call_report&) {}, [](const call_event&) {},
                       [] { return call_party{}; }});
}

void witness_end() {
    set_nickname_hook(nullptr);
    set_nickname_end_hook(nullptr);
    con_set_listener(nullptr);
    line_set_watchers({});
    account_finish();
    fuzz::check_real_line_account(the_account());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string> parts = fuzz::run_parts_of(fuzz::bytes_of(data, size), 6);
    // An input that spells the progress line itself (an echoed bad setting) would blur where
    // the paging loop begins on the console.
    if (fuzz::run_too_long(parts) ||
        fuzz::bytes_of(data, size).find("\rAccess [") != std::string::npos) {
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
    witness_start();
    con_capture_begin();
    const int status = run_main(argc, argv);
    const std::string console = con_capture_end();
    std::fflush(stderr);
    dup2(saved_err, STDERR_FILENO);
    close(saved_err);
    close(report);
    witness_end();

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
