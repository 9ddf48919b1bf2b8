// Horizontal blanking of the display controller, located lazily: a time just after the
// last one asked about moves the cursor one segment on, by a length from a table of one
// period; any other time is placed with one 128-bit division.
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

// The BIOS's frames. 15.75 and 24.83 kHz: NP2's io/gdc.c defsyncm15 and defsyncm24, the
// GDC SYNC parameters 200 + 15 + 8 + 37 and 400 + 7 + 8 + 25 lines (shown, front porch,
// sync, back porch); 31.47 kHz: the 31 kHz master SYNC of NP2's bios/bios18.c (DOSBox-X's
// gdc_defsyncm31), 400 + 13 + 2 + 34. For the high-resolution rates no set-up is at hand:
// they keep the 24 kHz frame's lines.
constexpr display_frame frame_15_75khz{260, 215, 8};
constexpr display_frame frame_24_83khz{440, 407, 8};
constexpr display_frame frame_31_47khz{449, 413, 2};

// The start of fifth j of the display's time: ceil(j * 10^8 / denom) ns.
machine_time_ns fifth_start(std::uint64_t j, std::uint64_t denom) {
    const unsigned __int128 scaled = static_cast<unsigned __int128>(j) * ns_per_10hz_cycle;
    return static_cast<machine_time_ns>((scaled + denom - 1) / denom);
}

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
        fill_lengths();
    }
    frame_ = display_frame_for(rate_);
    locate_slow(0);
}

// Walks one period's edges as quotient and remainder of j * 10^8 / (5R), by additions.
void display_status::fill_lengths() {
    const std::uint64_t visible_q = visible_fifths * ns_per_10hz_cycle / denom_;
    const std::uint64_t visible_r = visible_fifths * ns_per_10hz_cycle % denom_;
    const std::uint64_t blank_q = ns_per_10hz_cycle / denom_;
    const std::uint64_t blank_r = ns_per_10hz_cycle % denom_;
    std::uint64_t q = 0;
    std::uint64_t r = 0;
    machine_time_ns edge = 0;
    for (std::uint32_t k = 0; k < segment_count_; ++k) {
        const bool blank = (k & 1) != 0;
        q += blank ? blank_q : visible_q;
        r += blank ? blank_r : visible_r;
        if (r >= denom_) {
            r -= denom_;
            ++q;
        }
        const machine_time_ns next = q + (r != 0 ? 1 : 0);
        lengths_[k] = static_cast<std::uint16_t>(next - edge);
        edge = next;
    }
}

void display_status::locate_slow(machine_time_ns t) {
    // j = floor(t * 5R / 10^8) is the fifth that holds t; its segment begins at the line's
    // first fifth (visible) or at its last (blanking).
    const unsigned __int128 scaled = static_cast<unsigned __int128>(t) * denom_;
    const auto j = static_cast<std::uint64_t>(scaled / ns_per_10hz_cycle);
    const std::uint64_t line = j / fifths_per_line;
    const bool in_blank = j % fifths_per_line == visible_fifths;
    // Start at the end of the segment before (where this one begins) and step.
    const std::uint64_t start_fifth = line * fifths_per_line + (in_blank ? visible_fifths : 0);
    end_at_ = fifth_start(start_fifth, denom_);
    const auto segment =
        static_cast<std::uint32_t>((line % rate_) * segments_per_line + (in_blank ? 1 : 0));
    segment_ = (segment + segment_count_ - 1) % segment_count_;
    // The segment before: this line's shown part, or the blanking of the line before.
    const auto in_frame = static_cast<std::uint32_t>(line % frame_.lines);
    const std::uint32_t held = in_blank ? in_frame : (in_frame + frame_.lines - 1) % frame_.lines;
    const bool in_sync = held - frame_.sync_first < frame_.sync_lines;
    status_ = in_sync ? display_status_idle | display_status_vsync : display_status_idle;
    if (!in_blank)
        status_ |= display_status_hblank;
    // Line starts from the held line until bit 5 changes: from the held segment, two
    // segments a line, one less when it is a blanking (the next line starts after it).
    const std::uint32_t change_at =
        in_sync ? frame_.sync_first + frame_.sync_lines : frame_.sync_first;
    std::uint32_t lines = (change_at + frame_.lines - held) % frame_.lines;
    if (lines == 0)
        lines = frame_.lines;
    segments_to_sync_edge_ = segments_per_line * lines - (in_blank ? 0 : 1);
    next_segment();
}

void display_status::sync_edge() {
    status_ ^= display_status_vsync;
    const std::uint32_t lines =
        (status_ & display_status_vsync) ? frame_.sync_lines : frame_.lines - frame_.sync_lines;
    segments_to_sync_edge_ = segments_per_line * lines;
}
