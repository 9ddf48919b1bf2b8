// The serial channel interface: the single entry point through which the rest of the system uses
// an RS-232C line. Channel 0 is the built-in port, channels 1 and 2 the two channels of the
// extension board. Every operation takes the channel number first and reports through its result.
#pragma once

#include "ground/port_codes.h"

#include <cstdint>

// The parameter record of com_open. com_open writes the values it derives back into the record,
// each in place of the field it comes from (speed_index: divisor or board rate code; flow:
// command bits dropped while throttled; board_vendor: switch mask), so a record serves for one
// com_open.
struct port_params {
    std::uint16_t speed_index; // 0..10: 75 * 2^n bit/s
    std::uint8_t* tx_buf;      // transmit ring storage, alive until com_close
    std::uint8_t* rx_buf;      // receive ring storage, alive until com_close
    std::uint16_t tx_size;
    std::uint16_t rx_size;
    std::uint8_t mode;          // 8251A mode byte; the two low bits are forced to 10
    std::uint8_t board_address; // high byte of every board port; ignored on channel 0
    std::uint8_t flow;          // flow_rts_dtr, flow_dtr, anything else RTS
    std::uint8_t board_vendor;  // vendor_nec, anything else AIWA; ignored on channel 0
};

// 0 opened; -1 refused (speed index above the limit, or a board switch with no vector).
int com_open(std::uint16_t channel, port_params* params);
// Boards: -1 when the switch read back gives no vector (nothing restored). Otherwise 0.
int com_close(std::uint16_t channel);
// The oldest received byte (0..255), or -1 when the receive ring is empty or the channel is not
// 0, 1 or 2.
int com_getc(std::uint16_t channel);
// 0 queued; -1 when the transmit ring is full or the channel is not 0, 1 or 2.
int com_putc(std::uint16_t channel, std::uint8_t byte);
std::uint16_t com_rx_count(std::uint16_t channel);
std::uint16_t com_tx_count(std::uint16_t channel);
// High byte: the 8251A status register. Low byte: the channel's line register (port B of the
// system port on channel 0, the control/status port of the board channel on 1 and 2).
std::uint16_t com_status(std::uint16_t channel);
// Returns when the break has ended.
void com_send_break(std::uint16_t channel);
// 1 when a break was received since the last com_error_reset, else 0.
int com_break_seen(std::uint16_t channel);
// Clears the USART's error flags and the received-break flag.
void com_error_reset(std::uint16_t channel);
// Changes speed and character format of an open channel. 0 done; -1 speed index above the limit.
int com_set_line(std::uint16_t channel, std::int16_t speed_index, std::uint8_t mode);
