// The display controller's status port 0x60 as the waits see it: bit 6 is set during the
// horizontal blanking that ends every scan line, at the horizontal rate the BIOS work
// area's display flags select. Lines are exact in integer nanoseconds: line k starts at
// ceil(k * 10^8 / R) ns, R the rate in units of 10 Hz, so R lines make one second.
#pragma once

#include "machine/clock.h"

#include <cstdint>

inline constexpr std::uint8_t display_status_hblank = 0x40;

// The horizontal rate R (10 Hz units) that the four BIOS flag bytes select; the first row
// that applies wins.
std::uint32_t display_rate_from_flags(std::uint8_t b0459, std::uint8_t b0501, std::uint8_t b053c,
                                      std::uint8_t b054c);

class display_status {
  public:
    explicit display_status(std::uint32_t rate) { set_rate(rate); }

    void set_rate(std::uint32_t rate);
    std::uint32_t rate() const { return rate_; }

    // Whether bit 6 is set at t, and the first time after t at which it changes.
    bool hblank_at(machine_time_ns t) {
        locate(t);
        return phase_ == blank_phase;
    }
    machine_time_ns next_edge_after(machine_time_ns t);

  private:
    // Each line is cut into fifths; blanking is its last fifth.
    static constexpr std::uint32_t fifths_per_line = 5;
    static constexpr std::uint32_t blank_phase = 4;

    // Edge j (the start of fifth j) lies at ceil(j * 10^8 / (5R)): kept as quotient and
    // remainder so that stepping to the next fifth costs additions only.
    struct cursor {
        std::uint64_t j = 0;
        std::uint64_t q = 0;
        std::uint64_t r = 0;
        machine_time_ns at() const { return q + (r != 0 ? 1 : 0); }
    };

    void step(cursor& c) const;
    void locate(machine_time_ns t);

    std::uint32_t rate_ = 0;
    std::uint64_t denom_ = 1; // 5R
    std::uint64_t step_q_ = 0;
    std::uint64_t step_r_ = 0;
    // The fifth that holds the last time asked about: [start_.at(), end_.at()).
    cursor start_;
    cursor end_;
    std::uint32_t phase_ = 0; // start_.j mod 5
};
