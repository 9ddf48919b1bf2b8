// What crosses a serial line between a USART and its cable: the character format and the
// bit clock, the pins either side drives, a received character's faults, and the time one
// character takes on the wire. The USART and the cable both speak it; neither knows the other.
#pragma once

#include "machine/clock.h"

#include <cstdint>

enum class usart_parity : std::uint8_t { none, odd, even };

// The line as the USART is programmed: its clock and the mode byte's character format.
struct usart_format {
    // The USART's transmit/receive clock is clock_hz / clock_divisor Hz (built-in port: the
    // timer clock over the 8253 counter-2 divisor; board: 2,457,600 Hz over 2^rate code),
    // and one bit lasts clock_factor periods of it (1, 16 or 64: the mode byte's baud rate
    // factor; 1 in synchronous mode).
    std::uint64_t clock_hz = 2'457'600;
    std::uint64_t clock_divisor = 128;
    std::uint8_t clock_factor = 16;
    std::uint8_t data_bits = 8; // 5 to 8
    usart_parity parity = usart_parity::none;
    // Stop bits in half bits: 2 (one), 3 (one and a half), 4 (two); 0 in synchronous mode.
    std::uint8_t stop_half_bits = 2;
    bool synchronous = false;
    // False while the USART has no clock (the 8253 counter not loaded or not in a rate
    // mode): nothing moves on the line then.
    bool clock_running = true;

    bool operator==(const usart_format&) const = default;
};

// Bits per second, rounded to the nearest whole one (20,800 for divisor 6 at 1.9968 MHz);
// 0 when the clock is not running.
std::uint32_t usart_bit_rate(const usart_format& f);
// One character on the wire (start bit, data bits, parity, stop bits; in synchronous mode
// the data and parity bits only), rounded to the nanosecond; machine_time_never when the
// clock is not running.
machine_time_ns usart_char_time_ns(const usart_format& f);

// The USART's outputs on the cable; true is asserted.
struct usart_pins_out {
    bool dtr = false;
    bool rts = false;
    // The command register's SBRK bit: the transmit line is held at space.
    bool brk = false;

    bool operator==(const usart_pins_out&) const = default;
};

// The far end's outputs as the machine sees them; true is asserted.
struct usart_pins_in {
    bool cts = false;
    bool dsr = false;
    bool cd = false;
    bool ri = false;
    bool brk = false; // receive line held at space

    bool operator==(const usart_pins_in&) const = default;
};

// How a received character arrives; a far end sets these to inject line faults.
struct usart_rx_flags {
    bool parity_error = false;
    bool framing_error = false;
};
