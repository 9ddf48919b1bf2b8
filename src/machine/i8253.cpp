// Intel 8253 timer (8253 data sheet): control words, count loading and latched reads, and
// each counter's count and output derived from the time since it was loaded.
#include "machine/i8253.h"

namespace {

constexpr std::uint64_t full_count = 65536;
constexpr std::uint8_t mode_rate = 2;
constexpr std::uint8_t mode_square = 3;
constexpr std::uint8_t mode_mask_periodic = 0x03; // modes 6 and 7 are 2 and 3 again
constexpr int illegal_counter = 3;

// A BCD count: four decimal digits of four bits each, 0 standing for 10,000.
constexpr std::uint64_t full_bcd_count = 10000;
constexpr int bcd_digits = 4;
constexpr int bcd_digit_bits = 4;
constexpr std::uint16_t bcd_digit_mask = 0x0F;
constexpr std::uint64_t decimal_base = 10;

std::uint64_t span(std::uint16_t count) {
    return count == 0 ? full_count : count;
}

std::uint64_t from_bcd(std::uint16_t count) {
    std::uint64_t v = 0;
    for (int d = bcd_digits - 1; d >= 0; --d)
        v = v * decimal_base + ((count >> (d * bcd_digit_bits)) & bcd_digit_mask);
    return v;
}

std::uint16_t to_bcd(std::uint64_t value) {
    std::uint16_t out = 0;
    for (int d = 0; d < bcd_digits; ++d) {
        out = static_cast<std::uint16_t>(out | ((value % decimal_base) << (d * bcd_digit_bits)));
        value /= decimal_base;
    }
    return out;
}

std::uint64_t bcd_span(std::uint16_t count) {
    const std::uint64_t v = from_bcd(count);
    return v == 0 ? full_bcd_count : v;
}

} // namespace

i8253::i8253(machine_clock& clock, std::uint64_t input_hz) : clock_(clock), input_hz_(input_hz) {}

void i8253::reset() {
    for (int n = 0; n < i8253_counters; ++n) {
        ctr_[n] = counter{};
        recompute(n);
    }
}

// A control word selects the counter, its read/load order and mode, and stops the counter
// until a new count is loaded; RL = 00 latches the count for reading instead.
void i8253::write_control(std::uint8_t value) {
    const int n = value >> i8253_ctl_sc_shift;
    if (n == illegal_counter)
        return;
    counter& c = ctr_[n];
    const auto access = static_cast<rl>((value >> i8253_ctl_rl_shift) & i8253_ctl_rl_mask);
    if (access == rl::latch) {
        if (!c.latched) {
            c.latch = current_count(c);
            c.latched = true;
            c.read_high_next = false;
        }
        return;
    }
    c.access = access;
    c.mode = (value >> i8253_ctl_mode_shift) & i8253_ctl_mode_mask;
    c.bcd = (value & i8253_ctl_bcd) != 0;
    c.loaded = false;
    c.write_high_next = false;
    c.read_high_next = false;
    c.latched = false;
    recompute(n);
}

// With RL = 11 the count is written low byte then high byte; a count of 0 is the largest
// (65536 in binary).
void i8253::write_counter(int n, std::uint8_t value) {
    counter& c = ctr_[n];
    bool complete = true;
    switch (c.access) {
    case rl::lsb:
        c.count = value;
        break;
    case rl::msb:
        c.count = static_cast<std::uint16_t>(value << 8);
        break;
    case rl::both:
    case rl::latch:
        if (!c.write_high_next) {
            c.count = static_cast<std::uint16_t>((c.count & 0xFF00) | value);
            c.write_high_next = true;
            complete = false;
        } else {
            c.count = static_cast<std::uint16_t>((c.count & 0x00FF) | (value << 8));
            c.write_high_next = false;
        }
        break;
    }
    if (!complete) {
        // A two-byte load in progress stops a counter in the rate modes until it is whole.
        c.loaded = false;
        recompute(n);
        return;
    }
    c.loaded = true;
    c.loaded_at = clock_.now();
    recompute(n);
}

// In mode 3 the counter counts down by two per input clock, so the output's period is the
// count.
std::uint16_t i8253::current_count(const counter& c) const {
    if (!c.loaded)
        return c.count;
    // A BCD counter counts down in decimal and reads back as BCD digits.
    const std::uint64_t n = c.bcd ? bcd_span(c.count) : span(c.count);
    const unsigned __int128 clocks =
        static_cast<unsigned __int128>(clock_.now() - c.loaded_at) * input_hz_ / ns_per_s;
    const std::uint64_t step = (c.mode & mode_mask_periodic) == mode_square ? 2 : 1;
    const std::uint64_t done = static_cast<std::uint64_t>((clocks * step) % n);
    if (c.bcd)
        return to_bcd((n - done) % full_bcd_count);
    return static_cast<std::uint16_t>((n - done) % full_count);
}

std::uint8_t i8253::read_counter(int n) {
    counter& c = ctr_[n];
    const std::uint16_t v = c.latched ? c.latch : current_count(c);
    std::uint8_t out = 0;
    switch (c.access) {
    case rl::lsb:
        out = static_cast<std::uint8_t>(v);
        c.latched = false;
        break;
    case rl::msb:
        out = static_cast<std::uint8_t>(v >> 8);
        c.latched = false;
        break;
    case rl::both:
    case rl::latch:
        out = static_cast<std::uint8_t>(c.read_high_next ? v >> 8 : v);
        if (c.read_high_next)
            c.latched = false;
        c.read_high_next = !c.read_high_next;
        break;
    }
    return out;
}

void i8253::recompute(int n) {
    const counter& c = ctr_[n];
    const std::uint8_t m = c.mode & mode_mask_periodic;
    const bool periodic = m == mode_rate || m == mode_square;
    const std::uint64_t divisor = c.bcd ? bcd_span(c.count) : span(c.count);
    // A count of 1 gives no output in the rate modes.
    const bool running = c.loaded && periodic && divisor >= 2;
    if (on_rate[n])
        on_rate[n](input_hz_, divisor, running);
}
