// Horizontal blanking of the display controller, located lazily: a time just after the
// last one asked about moves the cursor one segment on, to an edge from a table of one
// period; any other time is placed with one 128-bit division.
#include "machine/display.h"

namespace {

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

// The BIOS's frames. 15.75 and 24.83 kHz: NP2's io/gdc.c defsyncm15 and defsyncm24, the
// GDC SYNC parameters 200 + 15 + 8 + 37 and 400 + 7 + 8 + 25 lines (shown, front porch,
// sync, back porch); 31.47 kHz: the 31 kHz master SYNC of NP2's bios/bios18.c (DOSBox-X's
// gdc_defsyncm31), 400 + 13 + 2 + 34. For the high-resolution rates no set-up is at hand:
// they keep the 24 kHz frame's lines.
constexpr display_frame frame_15_75khz{260, 215, 8};
constexpr display_frame frame_24_83khz{440, 407, 8};
constexpr display_frame frame_31_47khz{449, 413, 2};

} // namespace

display_frame display_frame_for(std::uint32_t rate) {
    if (rate == rate_15_75khz)
        return frame_15_75khz;
    if (rate == rate_31_47khz)
        return frame_31_47khz;
    return frame_24_83khz;
}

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
    const std::uint32_t wanted = rate < min_rate ? min_rate : rate > max_rate ? max_rate : rate;
    if (wanted != rate_) {
        rate_ = wanted;
        denom_ = static_cast<std::uint64_t>(fifths_per_line) * rate_;
        segment_count_ = segments_per_line * rate_;
        fill_ends();
    }
    frame_ = display_frame_for(rate_);
    locate_slow(0);
}

// Walks one period's edges as quotient and remainder of j * 10^8 / (5R), by additions.
void display_status::fill_ends() {
    const std::uint64_t visible_q = visible_fifths * period_ns / denom_;
    const std::uint64_t visible_r = visible_fifths * period_ns % denom_;
    const std::uint64_t blank_q = period_ns / denom_;
    const std::uint64_t blank_r = period_ns % denom_;
    std::uint64_t q = 0;
    std::uint64_t r = 0;
    for (std::uint32_t k = 0; k < segment_count_; ++k) {
        const bool blank = (k & 1) != 0;
        q += blank ? blank_q : visible_q;
        r += blank ? blank_r : visible_r;
        if (r >= denom_) {
            r -= denom_;
            ++q;
        }
        ends_[k] = static_cast<std::uint32_t>(q + (r != 0 ? 1 : 0));
    }
}

void display_status::locate_later(machine_time_ns t) {
    // The common case: the clock ran on into the next segment.
    next_segment();
    ++located_;
    if (t < segment_end())
        return;
    locate_slow(t);
}

void display_status::locate_slow(machine_time_ns t) {
    // j = floor(t * 5R / 10^8) is the fifth that holds t: the visible part of its line, or
    // the blanking when it is the line's last fifth.
    const unsigned __int128 scaled = static_cast<unsigned __int128>(t) * denom_;
    const auto j = static_cast<std::uint64_t>(scaled / period_ns);
    const std::uint64_t line = j / fifths_per_line;
    const bool in_blank = j % fifths_per_line == visible_fifths;
    const std::uint64_t before = period_first_ + segment_;
    // R lines make a period of exactly 10^8 ns.
    period_start_ = line / rate_ * period_ns;
    period_first_ = line / rate_ * segment_count_;
    segment_ = static_cast<std::uint32_t>((line % rate_) * segments_per_line + (in_blank ? 1 : 0));
    located_ += period_first_ + segment_ - before;
    // Bit 5 is the same all through a line: set through the frame's sync lines.
    const auto in_frame = static_cast<std::uint32_t>(line % frame_.lines);
    const bool in_sync = in_frame - frame_.sync_first < frame_.sync_lines;
    set_sync_bits(in_sync ? display_status_idle | display_status_vsync : display_status_idle);
    // It changes next where the line after the sync lines starts, or the first sync line.
    const std::uint32_t change_at =
        in_sync ? frame_.sync_first + frame_.sync_lines : frame_.sync_first;
    std::uint32_t lines = (change_at + frame_.lines - in_frame) % frame_.lines;
    if (lines == 0)
        lines = frame_.lines;
    set_sync_edge(lines);
    set_next_mark();
}

void display_status::pass_mark() {
    if (segment_ == segment_count_)
        next_period();
    if (segment_ == sync_edge_segment_)
        sync_edge();
    set_next_mark();
}

void display_status::set_sync_edge(std::uint32_t lines) {
    // A frame is shorter than a period, so the edge lies in this period or the next.
    const std::uint32_t line_start = segment_ & ~std::uint32_t{1};
    sync_edge_segment_ = (line_start + segments_per_line * lines) % segment_count_;
}

void display_status::set_sync_bits(std::uint8_t sync_bits) {
    status_by_parity_[0] = sync_bits;
    status_by_parity_[1] = sync_bits | display_status_hblank;
}

void display_status::sync_edge() {
    const auto sync_bits = static_cast<std::uint8_t>(status_by_parity_[0] ^ display_status_vsync);
    set_sync_bits(sync_bits);
    const std::uint32_t lines =
        (sync_bits & display_status_vsync) ? frame_.sync_lines : frame_.lines - frame_.sync_lines;
    set_sync_edge(lines);
}
