// The codes that kvd.cfg's line settings and the call's modem line hand to the serial driver in
// its parameter record: the extension board's maker and the flow control lines. Both sides read
// them from here, so that they cannot drift apart.
#pragma once

#include <cstdint>

// Extension board makers (`vendor` of the run state, `board_vendor` of port_params): the
// driver treats every value but vendor_nec as AIWA's board.
constexpr std::uint8_t vendor_aiwa = 0;
constexpr std::uint8_t vendor_nec = 1;

// The lines dropped while the receive ring is nearly full (`flow` of port_params): any other
// value means RTS alone.
constexpr std::uint8_t flow_rts_dtr = 3;
constexpr std::uint8_t flow_dtr = 2;
