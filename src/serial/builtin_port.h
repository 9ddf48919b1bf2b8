// The built-in RS-232C port driver (channel 0): the 8251A USART at ports 0x30/0x32, counter 2 of
// the 8253 as its baud clock, the 8255 system port for modem inputs and interrupt enables, and
// line IR4 of the master 8259A (vector 0x0C).
#pragma once

#include "serial/ring.h"

#include <cstdint>

// The I/O wait port for the dummy writes between device accesses, chosen at every open (and at
// every set line of the built-in port) from the BIOS flag word; shared with the board driver.
extern std::uint16_t wait_port;
void select_wait_port();

// The state of channel 0, reached by builtin_handler without arguments.
extern serial_channel builtin_channel;

void builtin_open(std::uint16_t divisor, std::uint8_t* tx_buf, std::uint16_t tx_size,
                  std::uint8_t* rx_buf, std::uint16_t rx_size, std::uint8_t mode,
                  std::uint8_t flow_bits);
void builtin_close();
std::uint16_t builtin_status();
void builtin_set_line(std::uint16_t divisor, std::uint8_t mode);

// Installed on vector 0x0C while channel 0 is open.
void builtin_handler();
