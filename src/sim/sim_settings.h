// The settings of the simulated line (the environment variable KVDSIM): the modem's factory
// values and faults, the paging network's times, what each number does when called, and where
// the line's sound goes.
#pragma once

#include "sim/modem_settings.h"
#include "sim/phone_network.h"

#include <string>

struct sim_settings {
    modem_settings modem;
    network_settings network;
    // The directory that receives one sound file of the line per call; empty for none.
    std::string audio_dir;
};

// Applies `text`, a comma-separated list of key=value, on top of `into`. A null or empty text
// changes nothing. On the first item that is not a valid setting, returns false with `error`
// set to the console message (ending in "\a\n"); `into` may then be partly changed.
bool read_sim_settings(const char* text, sim_settings& into, std::string& error);
