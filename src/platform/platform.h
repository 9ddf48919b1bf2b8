// The platform operations that the driver and the call code use to reach the PC-9800 and DOS:
// ports, the processor's interrupt flag, interrupt vectors, the BIOS work area, the console
// keys, the idle delay and the DOS clock. They forward to the emulated machine.
#pragma once

#include "machine/machine.h"

#include <cstdint>

// An interrupt handler: entered with interrupts disabled, runs to its end (the interrupt return).
using interrupt_handler = void (*)();

// The waits read the display status port twice per scan line, hundreds of millions of times
// in a long dry run: the read reaches the machine's inline fast path without a call.
[[gnu::always_inline]] inline std::uint8_t port_in(std::uint16_t port) {
    return installed_machine()->port_in(port);
}
void port_out(std::uint16_t port, std::uint8_t value);

void interrupts_off();
void interrupts_on();

// DOS functions 35h and 25h.
interrupt_handler get_vector(std::uint8_t vector);
void set_vector(std::uint8_t vector, interrupt_handler handler);

// The BIOS work area at segment 0.
inline std::uint8_t bios_byte(std::uint16_t offset) {
    return installed_machine()->bios_byte(offset);
}
std::uint16_t bios_word(std::uint16_t offset);

// DOS function 0Bh: 0xFF when a character is waiting, 0 when not.
std::uint8_t key_waiting();
// DOS function 07h: one character without echo, waiting for one if none is there.
std::uint8_t read_key();

// An idle delay as long as one short jump of the processor.
void io_pause();

// The DOS date and time as the C run-time's time() gives them, in seconds since 1970: the
// seed of the random message choice.
std::uint32_t dos_time_s();
