// A character's time on the wire and the bit rate, from the USART's clock and mode byte
// (8251A data sheet: start bit, 5 to 8 data bits, optional parity, 1, 1.5 or 2 stop bits).
#include "machine/serial_line.h"

std::uint32_t usart_bit_rate(const usart_format& f) {
    if (!f.clock_running || f.clock_hz == 0)
        return 0;
    const std::uint64_t period = f.clock_divisor * f.clock_factor;
    return static_cast<std::uint32_t>((f.clock_hz + period / 2) / period);
}

machine_time_ns usart_char_time_ns(const usart_format& f) {
    if (!f.clock_running || f.clock_hz == 0)
        return machine_time_never;
    const unsigned parity_bits = f.parity == usart_parity::none ? 0 : 1;
    const unsigned start_bits = f.synchronous ? 0 : 1;
    const unsigned half_bits = 2 * (start_bits + f.data_bits + parity_bits) + f.stop_half_bits;
    // half_bits * factor * divisor periods of clock_hz, halved; 128-bit so that any divisor
    // the 8253 or the rate register allows stays exact.
    const unsigned __int128 num =
        static_cast<unsigned __int128>(half_bits) * f.clock_factor * f.clock_divisor * ns_per_s;
    const unsigned __int128 den = static_cast<unsigned __int128>(2) * f.clock_hz;
    return static_cast<machine_time_ns>((num + den / 2) / den);
}
