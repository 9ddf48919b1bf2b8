// The settings of the simulated line (the environment variable KVDSIM): the modem's factory
// values and faults, the paging network's times, what each number does when called, where the
// line's sound goes, and the emulated machine's cost of a DOS call.
#pragma once

#include "machine/machine.h"
#include "sim/modem_settings.h"
#include "sim/phone_network.h"

#include <string>

struct sim_settings {
    modem_settings modem;
    network_settings network;
    // The directory that receives one sound file of the line per call; empty for none.
    std::string audio_dir;
    // The machine's time for one DOS call (doscall=, in microseconds): it sets how many scan
    // lines each 1 ms step of a wait lasts (see machine_settings::dos_call_ns).
    machine_time_ns dos_call_ns = default_dos_call_ns;
};

// Applies `text`, a comma-separated list of key=value, on top of `into`. A null or empty text
// changes nothing. On the first item that is not a valid setting, returns false with `error`
// set to the console message (ending in "\a\n"); `into` may then be partly changed.
bool read_sim_settings(const char* text, sim_settings& into, std::string& error);
