// Millisecond waits counted in horizontal retraces of the display (status port 0x60, bit 6
// set during blanking) at the rate the BIOS work area's display flags select, and the
// Escape poll through the DOS console input calls.
#include "call/timing.h"

#include "platform/platform.h"

namespace {

constexpr std::uint16_t display_status_port = 0x60;
constexpr std::uint8_t hblank_bit = 0x40;
constexpr std::uint8_t escape_key = 0x1B;

// Display flags of the BIOS work area (segment 0) and the horizontal rates they select, in
// units of 10 Hz.
constexpr std::uint16_t flags_0459 = 0x0459;
constexpr std::uint16_t flags_0501 = 0x0501;
constexpr std::uint16_t flags_053c = 0x053C;
constexpr std::uint16_t flags_054c = 0x054C;
constexpr std::uint8_t bit3 = 0x08;
constexpr std::uint8_t bit5 = 0x20;
constexpr std::uint8_t bit7 = 0x80;
constexpr std::uint32_t rate_50_00khz = 5000;
constexpr std::uint32_t rate_32_84khz = 3284;
constexpr std::uint32_t rate_31_47khz = 3147;
constexpr std::uint32_t rate_24_83khz = 2483;
constexpr std::uint32_t rate_15_75khz = 1575;
constexpr std::uint32_t ms_per_10hz_cycle = 100;

std::uint32_t retrace_rate() {
    const std::uint8_t f0459 = bios_byte(flags_0459);
    const std::uint8_t f0501 = bios_byte(flags_0501);
    const std::uint8_t f053c = bios_byte(flags_053c);
    const std::uint8_t f054c = bios_byte(flags_054c);
    if ((f0501 & bit3) && (f054c & bit5) && (f0459 & bit3))
        return rate_50_00khz;
    if (f0501 & bit3)
        return rate_32_84khz;
    if (f054c & bit5)
        return rate_31_47khz;
    if (f053c & bit7)
        return rate_24_83khz;
    return rate_15_75khz;
}

} // namespace

void wait_ms(std::uint16_t ms) {
    const std::uint32_t rate = retrace_rate();
    if (ms == 0)
        return;
    // At most 5000 * 65535 = 327,675,000: exact in 32 bits.
    const std::uint32_t lines = rate * ms / ms_per_10hz_cycle;
    for (std::uint32_t i = 0; i < lines; ++i) {
        while (!(port_in(display_status_port) & hblank_bit)) {
        }
        while (port_in(display_status_port) & hblank_bit) {
        }
    }
}

bool esc_pressed() {
    if (key_waiting() == 0)
        return false;
    return read_key() == escape_key;
}
