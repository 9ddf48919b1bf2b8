// The small interface every outside line behind the cable offers (a serial device, a TCP
// connection): line format, output pins, break, input pins, and bytes both ways, with a file
// descriptor the clock can wait on.
#pragma once

#include <cstddef>
#include <cstdint>

enum class line_parity : std::uint8_t { none, odd, even };
enum class line_stop_bits : std::uint8_t { one, one_and_half, two };

// What the emulated USART is programmed for: the bit rate and the character format.
struct line_format {
    std::uint32_t bit_rate = 1200;
    std::uint8_t data_bits = 8; // 5 to 8
    line_parity parity = line_parity::none;
    line_stop_bits stop_bits = line_stop_bits::one;

    bool operator==(const line_format&) const = default;
};

// The modem's outputs as the computer sees them; true is asserted.
struct modem_inputs {
    bool cts = false;
    bool dsr = false;
    bool cd = false;
    bool ri = false;

    bool operator==(const modem_inputs&) const = default;
};

// One thing read from the line: a byte, or a break (the line held at space for longer than
// a character).
struct line_input {
    bool is_break = false;
    std::uint8_t byte = 0;
};

class line_port {
  public:
    virtual ~line_port() = default;

    // The descriptor that becomes readable when the line has input; -1 when closed.
    virtual int fd() const = 0;
    // Why the line was lost (an errno value), 0 while it works. A lost line takes no more
    // bytes and gives none.
    virtual int lost() const = 0;

    virtual void set_format(const line_format& format) = 0;
    virtual void set_outputs(bool dtr, bool rts) = 0;
    virtual void set_break(bool on) = 0;
    virtual modem_inputs inputs() = 0;

    // Sends what the line takes now (never waits); returns how many bytes were taken.
    virtual std::size_t write(const std::uint8_t* bytes, std::size_t count) = 0;
    // Reads up to `max` inputs without waiting; returns how many.
    virtual std::size_t read(line_input* into, std::size_t max) = 0;

    // Drops DTR, puts the line back as it was found and lets it go. Idempotent.
    virtual void close() = 0;
};
