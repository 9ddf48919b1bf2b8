// The program's serial line: which far end the cable of the configured channel reaches
// (KVDLINE: unset or "sim" for the simulated modem in virtual time, a path for a serial
// device of the host, "tcp:HOST:PORT" for a TCP far end, both in real time, "sip:..." for the
// simulated modem in real time on a SIP phone line), the emulated machine
// it runs on, with the extension board of the configured maker, and the line trace
// (KVDTRACE). The one place where a new kind of far end is added.
#pragma once

#include "line/sip_settings.h"
#include "machine/machine.h"
#include "sim/modem_settings.h"
#include "sim/phone_network.h"
#include "sim/sound_files.h"

#include <cstdint>
#include <memory>
#include <string>

class line_listener;

enum class line_kind : std::uint8_t {
    simulated_modem, // the Hayes modem of sim/, virtual time
    outside,         // an outside line (serial device path or "tcp:HOST:PORT"), real time
    sip,             // the Hayes modem of sim/ on a SIP phone line, real time
};

// Reads a KVDLINE value (nullptr when unset); false when it names no known line.
bool parse_line_kind(const char* value, line_kind& kind);

struct line_options {
    line_kind kind = line_kind::simulated_modem;
    // The KVDLINE value of a serial device or TCP far end.
    const char* target = nullptr;
    modem_settings modem;
    // The paging network behind the simulated modem, which tells every call to the watchers.
    network_settings network;
    // The SIP line behind the modem (KVDLINE, KVDSIP, KVDSIPAUTH).
    sip_settings sip;
    // The interrupt-level switch of each board channel as read; negative: a line that the
    // driver supports for the board's maker.
    int board_switch[2] = {-1, -1};
    // Where the trace goes (KVDTRACE); nullptr for none.
    const char* trace_path = nullptr;
    // The directory of the simulated line's sound files (KVDSIM audio=); empty for none.
    std::string audio_dir;
    // The machine's time for one DOS call (KVDSIM doscall=).
    machine_time_ns dos_call_ns = default_dos_call_ns;
};

// Who hears what every line started from here tells (the account of the run): the lines
// crossing the cable and the loss of the line, and the calls of the simulated network.
struct line_watchers {
    line_listener* cable = nullptr;
    phone_network::report_sink calls;
    phone_network::live_sink live_events;
    // Whom the call under way is made for, to name its sound file (KVDSIM audio=).
    call_party_source call_party;
};
// Set before line_start; the lines started after it are watched.
void line_set_watchers(line_watchers watchers);

// What the machine of a line did from power-on: its time, and its display status reads with
// the scan lines they spanned at its display's rate (for the benchmarks).
struct line_totals {
    std::uint64_t ran_ns = 0;
    std::uint64_t status_reads = 0;
    std::uint64_t scan_lines = 0;
};

// One line: a machine with the board of its maker, the far end on the cable of its channel,
// the trace, and the watchers that hear them. Lines are independent of each other: each is
// run by the platform operations while it is installed (machine_install), one at a time.
struct line_session;
// Finishes the line (line_finish) and releases it.
struct line_closer {
    void operator()(line_session* s) const;
};
using line_handle = std::unique_ptr<line_session, line_closer>;

// Builds the machine with the board of `vendor` at `address` and puts the far end of
// `options` on the cable of `channel`; nothing is installed. nullptr after printing the
// reason (an error line ending in "\a\n").
line_handle line_open(std::uint8_t channel, std::uint8_t vendor, std::uint8_t address,
                      const line_options& options, line_watchers watchers);
// Ends what is still under way on the line (the network's last call and its sound, a SIP
// call) and takes the far end off the cable. Once; later calls do nothing.
void line_finish(line_session& s);
machine& line_session_machine(line_session& s);
// An outside line or the SIP line: no simulation behind the modem.
bool line_session_is_outside(const line_session& s);
line_totals line_session_totals(const line_session& s);

// The run driver's one line, built by line_open with the watchers of line_set_watchers:
// line_start opens it, installs its machine under the platform operations and seeds the
// message draw from its DOS clock. Returns 0, or 1 after the reason was printed.
int line_start(std::uint8_t channel, std::uint8_t vendor, std::uint8_t address,
               const line_options& options);
// As line_start, with the options the environment gives (KVDLINE, KVDSIM, KVDTRACE, and for a
// SIP line KVDSIP and KVDSIPAUTH).
int line_start_from_environment(std::uint8_t channel, std::uint8_t vendor, std::uint8_t address);
// Takes the far end off the cable, closes the trace and releases the machine. Does nothing
// when no line was started.
void line_stop();
// Gives the run driver its line: line_start_from_environment and line_stop.
void use_selected_line();

// The running line's machine; nullptr when none.
machine* line_machine();
// Whether the running line is an outside line or the SIP line (no simulation behind the
// modem).
bool line_is_outside();

// The totals of the last line that line_stop stopped.
line_totals last_line_totals();
