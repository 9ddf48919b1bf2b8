// The display controller's status port 0x60 as the waits see it: bit 6 is set during the
// horizontal blanking that ends every scan line, at the horizontal rate the BIOS work
// area's display flags select, and bit 5 through the vertical sync lines of every frame.
#pragma once

#include "machine/clock.h"

#include <cstdint>

inline constexpr std::uint16_t display_status_port = 0x60;
inline constexpr std::uint8_t display_status_hblank = 0x40;
inline constexpr std::uint8_t display_status_vsync = 0x20;
// The status bits other than blanking: the controller's FIFO empty and idle.
inline constexpr std::uint8_t display_status_idle = 0x04;

// The horizontal rate R (10 Hz units) that the four BIOS flag bytes select; the first row
// that applies wins.
std::uint32_t display_rate_from_flags(std::uint8_t b0459, std::uint8_t b0501, std::uint8_t b053c,
                                      std::uint8_t b054c);

// A frame in lines: the sync lines follow the shown lines and the front porch, and the
// frame starts with its first shown line.
struct display_frame {
    std::uint32_t lines;
    std::uint32_t sync_first;
    std::uint32_t sync_lines;
};
// The frame the BIOS sets up for the rate R.
display_frame display_frame_for(std::uint32_t rate);

// Lines are exact in integer nanoseconds: line k starts at ceil(k * 10^8 / R) ns, R the
// rate in units of 10 Hz, so 10 R lines make one second. Bit 5 changes only where a line
// starts, so the edges of bit 6 are every change of the port.
class display_status {
  public:
    explicit display_status(std::uint32_t rate) { set_rate(rate); }

    void set_rate(std::uint32_t rate);
    std::uint32_t rate() const { return rate_; }

    // The status port's value at t.
    std::uint8_t status_at(machine_time_ns t) {
        locate(t);
        return status();
    }
    // The value in the segment located last.
    std::uint8_t status() const { return status_by_parity_[segment_ & 1]; }
    // The end of the segment located last: the first time after the one status_at was
    // given at which bit 6 changes.
    machine_time_ns segment_end() const { return period_start_ + ends_[segment_]; }
    // The clock has reached segment_end(): the value from then on.
    std::uint8_t enter_next_segment() {
        next_segment();
        return status();
    }
    // How many times enter_next_segment() ran: a poll counts its reads by it, so that it
    // writes nothing else.
    std::uint64_t segments_entered() const { return period_first_ + segment_ - located_; }

  private:
    // Each line is cut into fifths; blanking is its last fifth. A line has two segments:
    // visible (four fifths), then blanking (one).
    static constexpr std::uint32_t fifths_per_line = 5;
    static constexpr std::uint32_t visible_fifths = 4;
    static constexpr std::uint32_t segments_per_line = 2;
    // 10 R lines last exactly a second, so R lines last exactly 10^8 ns and the edges of
    // the segments repeat every R lines, shifted by 10^8 ns: a table of one such period
    // gives each edge. The rates the flags select lie between these (15.75 and 50 kHz).
    static constexpr std::uint32_t min_rate = 1575;
    static constexpr std::uint32_t max_rate = 5000;
    static constexpr std::uint32_t max_segments = segments_per_line * max_rate;
    static constexpr machine_time_ns period_ns = 100'000'000;

    // Times asked about never go back (the clock only moves forward), so a time before the
    // end of the located segment lies in it. Any other is found out of line, which keeps
    // a poll's path short.
    void locate(machine_time_ns t) {
        if (t >= segment_end())
            locate_later(t);
    }
    // A poll steps here once per read: only the segment's number changes, except where a
    // period ends or bit 5 changes.
    void next_segment() {
        if (++segment_ == next_mark_)
            pass_mark();
    }
    void pass_mark();
    void set_next_mark() {
        next_mark_ = sync_edge_segment_ > segment_ ? sync_edge_segment_ : segment_count_;
    }
    void next_period() {
        segment_ = 0;
        period_start_ += period_ns;
        period_first_ += segment_count_;
    }
    [[gnu::noinline]] void locate_later(machine_time_ns t);
    void locate_slow(machine_time_ns t);
    void fill_ends();
    void sync_edge();
    // The segment of the period where bit 5 next changes, so many lines from the start of
    // the located segment's line.
    void set_sync_edge(std::uint32_t lines);
    void set_sync_bits(std::uint8_t sync_bits);

    // The located segment: its number in the period, and where that period began.
    std::uint32_t segment_ = 0;
    machine_time_ns period_start_ = 0;
    // Segments counted from an origin that locating may move (arithmetic modulo 2^64):
    // the located one is number period_first_ + segment_, and located_ of the steps up to
    // it were made by locating, not by enter_next_segment().
    std::uint64_t period_first_ = 0;
    std::uint64_t located_ = 0;
    // The port's value in the located segment's line: in a visible part (an even segment)
    // and in a blanking (an odd one).
    std::uint8_t status_by_parity_[segments_per_line] = {
        display_status_idle, display_status_idle | display_status_hblank};
    std::uint32_t sync_edge_segment_ = 0;
    // The first segment after the located one where a step does more: the period's end
    // (segment_count_) or sync_edge_segment_, whichever comes first.
    std::uint32_t next_mark_ = 0;
    std::uint32_t segment_count_ = 2;
    std::uint32_t rate_ = 0;
    std::uint64_t denom_ = 1; // 5R: fifth j begins at ceil(j * 10^8 / (5R)) ns
    display_frame frame_{};
    // Segment k of the period ends ends_[k] ns after the period began.
    std::uint32_t ends_[max_segments] = {};
};
