// The machine's side of a serial cable: the far end's characters on the receive line, one
// after another at the character time of the USART's format, and its output pins.
#include "machine/cable.h"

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
