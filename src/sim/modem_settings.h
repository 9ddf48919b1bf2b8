// The settings of the simulated Hayes modem: its factory defaults and the faults it can be
// given (powered off, dead, answering ERROR, line noise). Filled from the simulation settings.
#pragma once

#include <cstdint>

struct modem_settings {
    // Power switch: a powered-off modem asserts none of its pins and answers nothing.
    bool powered = true;
    // Command lines the modem carries out before it stops answering for good (no echo, no
    // result, nothing dialled); negative: it never stops. 0 is a modem that is dead from the
    // start but still asserts its pins.
    int dead_after_commands = -1;
    // Every command line is answered with ERROR alone (no echo) and nothing is carried out.
    bool answers_error = false;
    // Longest command line after "AT"; 255 on current modems, 40 on older ones.
    std::uint16_t command_limit = 255;
    // Factory values of the S-registers the dialler uses.
    std::uint8_t s6_blind_wait_s = 2;    // wait after going off hook before dialling
    std::uint8_t s7_carrier_wait_s = 50; // wait for a carrier after a dial without ";"
    std::uint8_t s8_comma_pause_s = 2;   // pause of a "," in a dial string
    std::uint8_t s11_dtmf_ms = 95;       // length of a touch tone, and of the gap after it
    // Factory &D: 0 DTR ignored, 1 DTR drop back to command state, 2 DTR drop hangs up.
    std::uint8_t dtr_mode = 0;
    // Factory &K: 0 no flow control, 3 RTS/CTS (nothing is sent while RTS is dropped).
    std::uint8_t flow_mode = 3;
    // Every n-th byte from the program arrives with a bit flipped; 0: a clean line.
    std::uint32_t noise_every = 0;
};
