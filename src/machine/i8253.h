// Intel 8253 programmable interval timer: control words, the counters' low/high byte
// loading and latched reads, and each counter's output as a rate (its input clock over the
// count) for the devices it clocks. Counter 2 is the built-in serial port's baud clock.
#pragma once

#include "machine/clock.h"

#include <cstdint>
#include <functional>

// Control word.
inline constexpr std::uint8_t i8253_ctl_sc_shift = 6; // counter select 0..2 (3 is illegal)
inline constexpr std::uint8_t i8253_ctl_rl_shift = 4; // 00 latch, 01 LSB, 10 MSB, 11 both
inline constexpr std::uint8_t i8253_ctl_rl_mask = 0x03;
inline constexpr std::uint8_t i8253_ctl_mode_shift = 1;
inline constexpr std::uint8_t i8253_ctl_mode_mask = 0x07;
inline constexpr std::uint8_t i8253_ctl_bcd = 0x01;

inline constexpr int i8253_counters = 3;

class i8253 {
  public:
    i8253(machine_clock& clock, std::uint64_t input_hz);

    void reset();
    void write_control(std::uint8_t value);
    void write_counter(int n, std::uint8_t value);
    std::uint8_t read_counter(int n);

    // Counter n's output as a clock for another device: input_hz / divisor, running only
    // while the counter holds a full count in a periodic mode (2, rate generator, or 3,
    // square wave).
    std::function<void(std::uint64_t hz, std::uint64_t divisor, bool running)> on_rate[3];

  private:
    enum class rl : std::uint8_t { latch, lsb, msb, both };
    struct counter {
        rl access = rl::both;
        std::uint8_t mode = 3;
        bool bcd = false;
        std::uint16_t count = 0; // as written; 0 stands for 65536
        bool loaded = false;
        bool write_high_next = false;
        bool read_high_next = false;
        bool latched = false;
        std::uint16_t latch = 0;
        machine_time_ns loaded_at = 0;
    };

    std::uint16_t current_count(const counter& c) const;
    void recompute(int n);

    machine_clock& clock_;
    std::uint64_t input_hz_;
    counter ctr_[i8253_counters];
};
