// The machine's side of a serial cable: the far end's characters on the receive line, one
// after another at the character time of the USART's format, and its output pins.
#include "machine/cable.h"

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

cable::cable(machine_clock& clock, wiring w) : clock_(clock), wiring_(std::move(w)) {}

void cable::plug(far_end* f) {
    if (far_ == f)
        return;
    unplug();
    far_ = f;
    if (far_)
        far_->plugged(*this, format(), pins_out());
}

void cable::unplug() {
    far_end* was = far_;
    far_ = nullptr;
    if (was)
        was->unplugged();
}

void cable::send(std::uint8_t data, usart_rx_flags flags) {
    send_at(data, clock_.now(), flags);
}

void cable::send_at(std::uint8_t data, machine_time_ns start, usart_rx_flags flags) {
    pending_.push_back({data, flags, start});
    if (!on_wire_)
        start_next();
}

void cable::start_next() {
    if (pending_.empty() || in_.brk)
        return;
    in_flight& c = pending_.front();
    // A character starts no earlier than the end of the one before it.
    if (c.start < current_end_)
        c.start = current_end_;
    const machine_time_ns t = usart_char_time_ns(format());
    if (t == machine_time_never)
        return; // no receive clock: the line waits until the USART has one
    current_end_ = c.start + t;
    on_wire_ = true;
    clock_.schedule_at(current_end_, [this] { finish_current(); });
}

void cable::finish_current() {
    on_wire_ = false;
    const in_flight c = pending_.front();
    pending_.pop_front();
    if (wiring_.char_received)
        wiring_.char_received(c.data, c.flags);
    start_next();
}

void cable::set_pins(const usart_pins_in& next) {
    if (next == in_)
        return;
    const bool break_ended = in_.brk && !next.brk;
    in_ = next;
    if (wiring_.pins_in_changed)
        wiring_.pins_in_changed(in_);
    if (break_ended && !on_wire_) {
        current_end_ = clock_.now();
        start_next();
    }
}

void cable::set_pin(bool usart_pins_in::*pin, bool value) {
    usart_pins_in p = in_;
    p.*pin = value;
    set_pins(p);
}

void cable::set_cts(bool asserted) {
    set_pin(&usart_pins_in::cts, asserted);
}

void cable::set_dsr(bool asserted) {
    set_pin(&usart_pins_in::dsr, asserted);
}

void cable::set_cd(bool asserted) {
    set_pin(&usart_pins_in::cd, asserted);
}

void cable::set_ri(bool asserted) {
    set_pin(&usart_pins_in::ri, asserted);
}

void cable::set_break(bool at_space) {
    set_pin(&usart_pins_in::brk, at_space);
}

void cable::notify_char_sent(std::uint8_t data, machine_time_ns start, machine_time_ns end) {
    if (far_)
        far_->char_sent(data, start, end);
}

void cable::notify_pins_out(usart_pins_out pins) {
    if (far_)
        far_->pins_changed(pins, clock_.now());
}

void cable::notify_format(const usart_format& format) {
    if (far_)
        far_->format_changed(format, clock_.now());
    // A receive line that waited for a clock can move now.
    if (!on_wire_ && format.clock_running)
        start_next();
}
