// The RS-232C extension board's own logic beside its two 8251As: per channel the rate
// register, the set-up and interrupt enable ports, the interrupt-level switch as read, and
// the request routed to the 8259A line that the switch selects.
#pragma once

#include <cstdint>
#include <functional>

// Interrupt enable port bits (the same three sources as the built-in port's port C).
inline constexpr std::uint8_t board_en_rxrdy = 0x01;
inline constexpr std::uint8_t board_en_txempty = 0x02;
inline constexpr std::uint8_t board_en_txrdy = 0x04;

// The board's clock: rate code c gives 2,457,600 / 2^c Hz, i.e. 75 * 2^(11 - c) bit/s at
// the x16 factor. The register holds four bits.
inline constexpr std::uint64_t board_clock_hz = 2'457'600;
inline constexpr std::uint8_t board_rate_mask = 0x0F;

// Which controller input a channel's switch wires its request to.
struct board_irq_target {
    bool connected = false;
    bool on_slave = false;
    int line = 0;

    bool operator==(const board_irq_target&) const = default;
};

// Ports relative to the board's base (address * 256) for channel k.
inline constexpr std::uint16_t board_enable_port(int k) {
    return 0xB0 + 2 * k;
}
inline constexpr std::uint16_t board_data_port(int k) {
    return 0xB1 + 8 * k;
}
inline constexpr std::uint16_t board_control_port(int k) {
    return 0xB3 + 8 * k;
}
inline constexpr std::uint16_t board_rate_port(int k) {
    return 0xD1 + 4 * k;
}
inline constexpr std::uint16_t board_setup_port(int k) {
    return 0xD3 + 4 * k;
}

inline constexpr int rs232c_board_channels = 2;

// Above the switch the enable port reads the channel's modem inputs, high while not
// asserted, in the order of the built-in port's system port B (NP2's cbus/pc9861k.c returns
// the channel's line status there as io/sysport.c does on port B).
inline constexpr std::uint8_t board_in_ci = 0x80;
inline constexpr std::uint8_t board_in_cs = 0x40;
inline constexpr std::uint8_t board_in_cd = 0x20;
inline constexpr std::uint8_t board_modem_inputs = board_in_ci | board_in_cs | board_in_cd;

class rs232c_board {
  public:
    // Switch bits as read: two on NEC's board, three on AIWA's.
    void reset(std::uint8_t switch_bits_mask, const std::uint8_t int_switch[rs232c_board_channels],
               const std::uint8_t other_bits[rs232c_board_channels]);
    // Channel k's cable: ring, clear to send and carrier detect (asserted = true).
    void set_modem_inputs(int k, bool ri, bool cts, bool cd);

    std::uint8_t read_switch(int k) const;
    void write_enable(int k, std::uint8_t value);
    void write_rate(int k, std::uint8_t code);
    void write_setup(int k, std::uint8_t value) { ch_[k].setup = value; }

    // The channel's 8251A output pins.
    void set_usart_lines(int k, bool rxrdy, bool txempty, bool txrdy);

    // Where channel k's request goes, from its switch as read (channel 1's switch reads in
    // its own code: the level it names is that of channel 0's code 1 -> 4, 2 -> 5, ...).
    board_irq_target target(int k) const;

    // A channel's 8251A clock changed: board_clock_hz over 2^rate code.
    std::function<void(int k, std::uint64_t hz, std::uint64_t divisor)> on_rate;
    // A channel's request level changed.
    std::function<void(int k, bool level)> on_irq;

  private:
    struct channel {
        std::uint8_t int_switch = 0;              // as set on the board
        std::uint8_t other = 0;                   // the bits above the switch other than the inputs
        std::uint8_t inputs = board_modem_inputs; // the modem inputs as read: none asserted
        std::uint8_t enable = 0;                  // interrupt enable port
        std::uint8_t rate = 0;                    // rate register
        std::uint8_t setup = 0;                   // set-up port
        std::uint8_t usart = 0;                   // the enable bits' sources as levels
        bool irq = false;
        std::uint8_t clocked_rate = 0; // the rate code the USART's clock was told of
    };

    // Derives both outputs of channel k, the USART's clock and the request, and reports
    // those that changed (`force` reports both, as after a reset).
    void recompute(int k, bool force = false);

    std::uint8_t switch_mask_ = 0;
    channel ch_[rs232c_board_channels];
};
