// The simulated modem on the cable: the glue between the modem's character/time model and
// the machine's clock and cable.
#include "sim/modem_far_end.h"

#include <algorithm>

modem_far_end::~modem_far_end() {
    if (cable_ != nullptr && wake_at_ != machine_time_never) {
        cable_->clock().cancel(wake_event_);
    }
}

void modem_far_end::plugged(cable& c, const usart_format& format, usart_pins_out pins) {
    cable_ = &c;
    char_time_ = usart_char_time_ns(format);
    modem_.set_dtr(pins.dtr, c.now());
    modem_.set_rts(pins.rts, c.now());
    update();
}

void modem_far_end::unplugged() {
    if (wake_at_ != machine_time_never) {
        cable_->clock().cancel(wake_event_);
        wake_at_ = machine_time_never;
    }
    cable_ = nullptr;
}

void modem_far_end::char_sent(std::uint8_t data, machine_time_ns, machine_time_ns end) {
    modem_.receive(data, end);
    update();
}

void modem_far_end::pins_changed(usart_pins_out pins, machine_time_ns t) {
    modem_.set_dtr(pins.dtr, t);
    modem_.set_rts(pins.rts, t);
    update();
}

void modem_far_end::format_changed(const usart_format& format, machine_time_ns) {
    char_time_ = usart_char_time_ns(format);
    update();
}

void modem_far_end::wake() {
    wake_at_ = machine_time_never;
    update();
}

void modem_far_end::update() {
    if (cable_ == nullptr) {
        return;
    }
    const machine_time_ns now = cable_->now();
    modem_.run_until(now);
    cable_->set_cts(modem_.cts());
    cable_->set_dsr(modem_.dsr());
    cable_->set_cd(modem_.cd());
    const bool can_send = char_time_ != machine_time_never;
    if (can_send && now >= line_free_at_ && modem_.output_ready()) {
        cable_->send(modem_.take_output());
        line_free_at_ = now + char_time_;
    }
    machine_time_ns next = modem_.next_action();
    if (can_send && modem_.output_ready()) {
        next = std::min(next, std::max(line_free_at_, now));
    }
    if (next == wake_at_) {
        return;
    }
    if (wake_at_ != machine_time_never) {
        cable_->clock().cancel(wake_event_);
    }
    wake_at_ = next;
    if (next != machine_time_never) {
        wake_event_ = cable_->clock().schedule_at(next, [this] { wake(); });
    }
}
