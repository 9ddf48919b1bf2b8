// Intel 8255 programmable peripheral interface as the PC-9800's system port: port B reads
// its input pins, port C is an output latch that reads back, and the control port takes a
// mode word or a single-bit set/reset of port C.
#pragma once

#include <cstdint>
#include <functional>

// Control port.
inline constexpr std::uint8_t i8255_ctl_mode_set = 0x80; // else bit set/reset of port C
inline constexpr std::uint8_t i8255_ctl_bit_shift = 1;
inline constexpr std::uint8_t i8255_ctl_bit_mask = 0x07;
inline constexpr std::uint8_t i8255_ctl_bit_value = 0x01;

class i8255 {
  public:
    explicit i8255(std::uint8_t port_c_at_reset) : port_c_(port_c_at_reset) {}

    // Port C as the BIOS leaves it.
    void reset(std::uint8_t port_c_at_reset);

    std::uint8_t read_b() const { return port_b_pins_; }
    void set_b_pins(std::uint8_t pins) { port_b_pins_ = pins; }

    std::uint8_t read_c() const { return port_c_; }
    void write_c(std::uint8_t value);
    void write_control(std::uint8_t value);

    std::function<void(std::uint8_t port_c)> on_port_c;

  private:
    void recompute();

    std::uint8_t port_b_pins_ = 0xFF;
    std::uint8_t port_c_ = 0;
    std::uint8_t port_c_reported_ = 0;
    bool reported_ = false;
};
