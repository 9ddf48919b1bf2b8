// The RS-232C extension board driver (channels 1 and 2, board channels 0 and 1): each channel's
// 8251A, rate register, set-up port and control/status port at board_address * 256, and the
// master or slave 8259A line that the board's interrupt switch selects.
#pragma once

#include "serial/ring.h"

#include <cstdint>

inline constexpr unsigned board_channels = 2;

struct board_channel {
    serial_channel ch;
    std::uint8_t board_address = 0;
    std::uint8_t on_slave = 0; // the channel's line is on the slave 8259A
};

// The state of each board channel, reached by its board_handler without arguments.
extern board_channel board_state[board_channels];
// Which bits of the interrupt switch reading count; written by every open of either channel.
extern std::uint8_t switch_mask;

// 0 opened; -1 when the switch gives no supported vector (the channel stays closed).
int board_open(unsigned k, std::uint8_t rate_code, std::uint8_t mask, std::uint8_t address,
               std::uint8_t* tx_buf, std::uint16_t tx_size, std::uint8_t* rx_buf,
               std::uint16_t rx_size, std::uint8_t mode, std::uint8_t flow_bits);
// 0 closed; -1 when the switch read back gives no supported vector (nothing restored).
int board_close(unsigned k);
std::uint16_t board_status(unsigned k);
void board_set_line(unsigned k, std::uint8_t rate_code, std::uint8_t mode);

// One handler per board channel, installed on the vector its switch selects.
template <unsigned K> void board_handler();
extern template void board_handler<0>();
extern template void board_handler<1>();
