// Millisecond waits counted in horizontal retraces of the display (status port 0x60, bit 6
// set during blanking) at the rate the BIOS work area's display flags select, and the
// Escape poll through the DOS console input calls.
#include "call/timing.h"

#include "platform/platform.h"

namespace {

// The display controller's (uPD7220 GDC's) status register.
constexpr std::uint16_t gdc_status_port = 0x60;
constexpr std::uint8_t hblank_bit = 0x40;
constexpr std::uint8_t escape_key = 0x1B;

// A display flag of the BIOS work area (segment 0): the byte and the bit that records it.
struct display_flag {
    std::uint16_t offset;
    std::uint8_t bit;
};

// Each flag named by the horizontal rate it selects; the first rate whose flags are all set
// wins, in the order of retrace_rate. The 50 kHz flag counts only with both flags below it.
constexpr display_flag selects_50_00khz{0x0459, 0x08};
constexpr display_flag selects_32_84khz{0x0501, 0x08};
constexpr display_flag selects_31_47khz{0x054C, 0x20};
constexpr display_flag selects_24_83khz{0x053C, 0x80};

// Horizontal rates in units of 10 Hz.
constexpr std::uint32_t rate_50_00khz = 5000;
constexpr std::uint32_t rate_32_84khz = 3284;
constexpr std::uint32_t rate_31_47khz = 3147;
constexpr std::uint32_t rate_24_83khz = 2483;
constexpr std::uint32_t rate_15_75khz = 1575;
constexpr std::uint32_t ms_per_10hz_cycle = 100;

bool is_set(const display_flag& flag) {
    return (bios_byte(flag.offset) & flag.bit) != 0;
}

std::uint32_t retrace_rate() {
    // All four bytes are read on every call: the display mode may change between waits.
    const bool at_50_00khz = is_set(selects_50_00khz);
    const bool at_32_84khz = is_set(selects_32_84khz);
    const bool at_24_83khz = is_set(selects_24_83khz);
    const bool at_31_47khz = is_set(selects_31_47khz);
    if (at_32_84khz && at_31_47khz && at_50_00khz) {
        return rate_50_00khz;
    }
    if (at_32_84khz) {
        return rate_32_84khz;
    }
    if (at_31_47khz) {
        return rate_31_47khz;
    }
    if (at_24_83khz) {
        return rate_24_83khz;
    }
    return rate_15_75khz;
}

} // namespace

void wait_ms(std::uint16_t ms) {
    const std::uint32_t rate = retrace_rate();
    if (ms == 0) {
        return;
    }
    // At most 5000 * 65535 = 327,675,000: exact in 32 bits.
    const std::uint32_t lines = rate * ms / ms_per_10hz_cycle;
    for (std::uint32_t i = 0; i < lines; ++i) {
        while (!(port_in(gdc_status_port) & hblank_bit)) {
        }
        while (port_in(gdc_status_port) & hblank_bit) {
        }
    }
}

bool esc_pressed() {
    if (key_waiting() == 0) {
        return false;
    }
    return read_key() == escape_key;
}
