// kvd-modem: the simulated Hayes modem, telephone network and paging centres behind a
// pseudo-terminal, in real time, so that a real-line set-up can be tried without a modem.
// Usage: kvd-modem (prints the terminal's name, reports every call); kvd-modem --help | --version
#include "compose/pty_modem.h"
#include "report/report_lines.h"
#include "run/usage.h"
#include "sim/sim_settings.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr const char modem_usage[] =
    "Usage: kvd-modem\n"
    "       kvd-modem --help | --version\n"
    "\n"
    "Puts the simulated Hayes modem, telephone network and pagers of the dry run behind\n"
    "a pseudo-terminal, in real time, and prints the terminal's name on the first line of\n"
    "standard output. KVDLINE=/dev/pts/N kelvadin GROUPFILE then pages through it, and\n"
    "what each pager would show is reported on standard error (as \"kvdsim:\" lines).\n"
    "KVDSIM gives the simulated line its settings. Ctrl-C, SIGTERM or SIGHUP end it.\n"
    "\n"
    "Exit status: 0 ended by a signal, 1 a bad command line or KVDSIM, or no\n"
    "pseudo-terminal.\n";

constexpr int exit_ok = 0;
constexpr int exit_start_failed = 1;

} // namespace

int main(int argc, char** argv) {
    if (const int info = answer_info_request(argc, argv, modem_usage, "kvd-modem of "); info >= 0) {
        return info;
    }
    if (argc != 1) {
        std::fputs(modem_usage, stderr);
        return exit_start_failed;
    }
    sim_settings settings;
    std::string error;
    if (!read_sim_settings(std::getenv("KVDSIM"), settings, error)) {
        std::fputs(error.c_str(), stderr);
        return exit_start_failed;
    }
    pty_line pty;
    if (!pty.open()) {
        std::perror("kvd-modem: pseudo-terminal");
        return exit_start_failed;
    }
    install_stop_signals();
    std::printf("%s\n", pty.slave_path.c_str());
    std::fflush(stdout);
    serve_modem(settings, pty.master, stderr_call_lines());
    return exit_ok;
}
