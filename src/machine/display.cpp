// Horizontal blanking of the display controller, located lazily: a time just after the
// last one asked about moves the cursor by a step of additions; any other time is placed
// with one 128-bit division.
#include "machine/display.h"

namespace {

constexpr std::uint64_t ns_per_10hz_cycle = 100'000'000; // 10^9 ns / 10 Hz

// Flags of the BIOS work area and the rates they select.
constexpr std::uint8_t flag_0501_bit3 = 0x08;
constexpr std::uint8_t flag_054c_bit5 = 0x20;
constexpr std::uint8_t flag_0459_bit3 = 0x08;
constexpr std::uint8_t flag_053c_bit7 = 0x80;
constexpr std::uint32_t rate_50_00khz = 5000;
constexpr std::uint32_t rate_32_84khz = 3284;
constexpr std::uint32_t rate_31_47khz = 3147;
constexpr std::uint32_t rate_24_83khz = 2483;
constexpr std::uint32_t rate_15_75khz = 1575;

} // namespace

std::uint32_t display_rate_from_flags(std::uint8_t b0459, std::uint8_t b0501, std::uint8_t b053c,
                                      std::uint8_t b054c) {
    if ((b0501 & flag_0501_bit3) && (b054c & flag_054c_bit5) && (b0459 & flag_0459_bit3))
        return rate_50_00khz;
    if (b0501 & flag_0501_bit3)
        return rate_32_84khz;
    if (b054c & flag_054c_bit5)
        return rate_31_47khz;
    if (b053c & flag_053c_bit7)
        return rate_24_83khz;
    return rate_15_75khz;
}

void display_status::set_rate(std::uint32_t rate) {
    rate_ = rate == 0 ? rate_15_75khz : rate;
    denom_ = static_cast<std::uint64_t>(fifths_per_line) * rate_;
    step_q_ = ns_per_10hz_cycle / denom_;
    step_r_ = ns_per_10hz_cycle % denom_;
    start_ = cursor{};
    end_ = start_;
    step(end_);
    phase_ = 0;
}

void display_status::step(cursor& c) const {
    ++c.j;
    c.q += step_q_;
    c.r += step_r_;
    if (c.r >= denom_) {
        c.r -= denom_;
        ++c.q;
    }
}

void display_status::locate(machine_time_ns t) {
    if (t >= start_.at() && t < end_.at())
        return;
    if (t >= end_.at() && t < end_.at() + step_q_) {
        // The common case: the clock ran to the end of the fifth last asked about.
        start_ = end_;
        step(end_);
        if (t >= end_.at()) {
            start_ = end_;
            step(end_);
        }
        phase_ = static_cast<std::uint32_t>(start_.j % fifths_per_line);
        if (t >= start_.at() && t < end_.at())
            return;
    }
    // j = floor(t * 5R / 10^8), the largest j whose edge is at or before t.
    const unsigned __int128 scaled = static_cast<unsigned __int128>(t) * denom_;
    cursor c;
    c.j = static_cast<std::uint64_t>(scaled / ns_per_10hz_cycle);
    const unsigned __int128 edge = static_cast<unsigned __int128>(c.j) * ns_per_10hz_cycle;
    c.q = static_cast<std::uint64_t>(edge / denom_);
    c.r = static_cast<std::uint64_t>(edge % denom_);
    start_ = c;
    end_ = c;
    step(end_);
    phase_ = static_cast<std::uint32_t>(start_.j % fifths_per_line);
}

machine_time_ns display_status::next_edge_after(machine_time_ns t) {
    locate(t);
    if (phase_ == blank_phase || phase_ == blank_phase - 1)
        return end_.at();
    // Skip the fifths of the visible part of the line up to the start of blanking.
    cursor c = end_;
    for (std::uint32_t p = phase_ + 1; p < blank_phase; ++p)
        step(c);
    return c.at();
}
