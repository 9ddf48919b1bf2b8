// The simulated Hayes modem, telephone network and paging centres on the master side of a
// pseudo-terminal, on the wall clock: kvd-modem's server, which a run of the program on the
// terminal's other side pages through as through a real modem.
#pragma once

#include "sim/phone_network.h"
#include "sim/sim_settings.h"

#include <string>

// The pseudo-terminal: the master is the modem's end of the cable. The program's end is
// also held open here, raw, so that it keeps its settings and the master never sees a
// hang-up between two runs.
struct pty_line {
    int master = -1;
    int slave = -1;
    std::string slave_path;

    pty_line() = default;
    pty_line(const pty_line&) = delete;
    pty_line& operator=(const pty_line&) = delete;
    ~pty_line();

    // False when the host gives no pseudo-terminal (errno tells why).
    bool open();
};

// Ctrl-C, SIGTERM and SIGHUP end serve_modem.
void install_stop_signals();

// Runs the modem of `settings` on `master` until a stop signal; every call the network ends
// is told to `calls`.
void serve_modem(const sim_settings& settings, int master, phone_network::report_sink calls);
