// The glue between an outside line and the machine's cable: settings and pins follow the
// emulated USART at once; the line's bytes go onto the emulated receive wire one character
// time apart and only while the USART's RTS is up (so nothing is lost while the driver's
// ring is full); modem inputs and loss are looked at on a short poll, and a loss is told once
// the bytes read before it are delivered.
#include "line/port_far_end.h"

#include "phone/line_trace.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <string>

namespace {

// How often the modem inputs are read and a stalled output retried.
constexpr machine_time_ns poll_interval_ns = 10 * ns_per_ms;
// A break read from the line holds the receive wire at space this many character times,
// long enough for the 8251A's break detect (two character times of space).
constexpr machine_time_ns break_chars = 3;
// Bytes read ahead from the line at most; past this the line is left to hold them.
constexpr std::size_t read_ahead_limit = 4096;
// A trace line longer than this is written out in pieces.
constexpr std::size_t trace_line_limit = 1024;
constexpr std::uint8_t cr = '\r';
constexpr std::uint8_t lf = '\n';

const char* on_off(bool on) {
    return on ? "on" : "off";
}

// One control line for the trace: its name, its level now and its level before.
struct line_level {
    const char* name;
    bool now;
    bool before;
};

// Traces every line whose level changed; all of them when the levels before are not known.
void trace_levels(line_trace* trace, std::span<const line_level> lines, bool known,
                  machine_time_ns t) {
    if (trace == nullptr) {
        return;
    }
    for (const line_level& l : lines) {
        if (!known || l.now != l.before) {
            trace->event(t, std::string(l.name) + " " + on_off(l.now));
        }
    }
}

} // namespace

line_format line_format_for(const usart_format& f) {
    line_format out;
    out.bit_rate = usart_bit_rate(f);
    out.data_bits = f.data_bits;
    switch (f.parity) {
    case usart_parity::none:
        out.parity = line_parity::none;
        break;
    case usart_parity::odd:
        out.parity = line_parity::odd;
        break;
    case usart_parity::even:
        out.parity = line_parity::even;
        break;
    }
    out.stop_bits = f.stop_half_bits == 3   ? line_stop_bits::one_and_half
                    : f.stop_half_bits == 4 ? line_stop_bits::two
                                            : line_stop_bits::one;
    return out;
}

port_far_end::port_far_end(line_port& port, line_trace* trace,
                           std::function<void(int error)> on_lost)
    : port_(port), trace_(trace), on_lost_(std::move(on_lost)) {}

port_far_end::~port_far_end() {
    if (cable_ != nullptr) {
        unplugged();
    }
}

void port_far_end::plugged(cable& c, const usart_format& format, usart_pins_out pins) {
    cable_ = &c;
    format_changed(format, c.now());
    pins_changed(pins, c.now());
    refresh_inputs();
    watch(true);
    schedule_poll();
    check_lost();
}

void port_far_end::unplugged() {
    if (cable_ == nullptr) {
        return;
    }
    machine_clock& clock = cable_->clock();
    if (poll_queued_) {
        clock.cancel(poll_event_);
        poll_queued_ = false;
    }
    if (deliver_at_ != machine_time_never) {
        clock.cancel(deliver_event_);
        deliver_at_ = machine_time_never;
    }
    if (break_queued_) {
        clock.cancel(break_event_);
        break_queued_ = false;
    }
    watch(false);
    flush_output();
    const machine_time_ns now = cable_->now();
    if (trace_ != nullptr) {
        if (!sent_line_.empty()) {
            trace_->received(now, sent_line_);
        }
        if (!received_line_.empty()) {
            trace_->sent(now, received_line_);
        }
    }
    sent_line_.clear();
    received_line_.clear();
    cable_ = nullptr;
}

void port_far_end::char_sent(std::uint8_t data, machine_time_ns, machine_time_ns end) {
    if (port_.lost() != 0) {
        return;
    }
    // The machine may have run ahead while the program waited: the byte leaves at its time.
    cable_->clock().hold_to_wall();
    trace_sent_byte(data, end);
    out_.push_back(data);
    flush_output();
}

void port_far_end::pins_changed(usart_pins_out pins, machine_time_ns t) {
    trace_pins(pins, t);
    const bool rts_raised = pins.rts && !pins_.rts;
    pins_ = pins;
    if (cable_ != nullptr) {
        cable_->clock().hold_to_wall();
    }
    pins_known_ = true;
    port_.set_outputs(pins.dtr, pins.rts);
    port_.set_break(pins.brk);
    if (rts_raised) {
        deliver();
    }
}

void port_far_end::format_changed(const usart_format& format, machine_time_ns) {
    char_time_ = usart_char_time_ns(format);
    if (format.clock_running) {
        if (cable_ != nullptr) {
            cable_->clock().hold_to_wall();
        }
        port_.set_format(line_format_for(format));
    }
    deliver();
}

void port_far_end::take_input() {
    if (cable_ == nullptr) {
        return;
    }
    read_at_ = cable_->now();
    read_lead_ = cable_->clock().lead();
    line_input buffer[64];
    while (in_.size() < read_ahead_limit) {
        const std::size_t n = port_.read(buffer, sizeof buffer / sizeof buffer[0]);
        if (n == 0) {
            break;
        }
        in_.insert(in_.end(), buffer, buffer + n);
    }
    // A full read-ahead leaves the rest with the line; the poll looks again once it drains.
    if (in_.size() >= read_ahead_limit) {
        watch(false);
    }
    deliver();
    check_lost();
}

void port_far_end::poll() {
    poll_queued_ = false;
    if (cable_ == nullptr) {
        return;
    }
    refresh_inputs();
    flush_output();
    if (in_.size() < read_ahead_limit / 2) {
        watch(true);
    }
    // A watched descriptor's input is handed over as it comes; only a line left unwatched
    // (the read-ahead full, or no descriptor) is read here.
    if (!watching_) {
        take_input();
    }
    schedule_poll();
}

void port_far_end::schedule_poll() {
    if (cable_ == nullptr || poll_queued_ || port_.lost() != 0) {
        return;
    }
    poll_queued_ = true;
    poll_event_ = cable_->clock().schedule_in(poll_interval_ns, [this] { poll(); });
}

void port_far_end::refresh_inputs() {
    // A lost line's pins drop with the loss told, after its last bytes.
    if (cable_ == nullptr || (port_.lost() != 0 && !lost_told_)) {
        return;
    }
    const modem_inputs now = port_.inputs();
    if (inputs_known_ && now == inputs_) {
        return;
    }
    trace_inputs(now, cable_->now());
    inputs_ = now;
    inputs_known_ = true;
    cable_->set_cts(now.cts);
    cable_->set_dsr(now.dsr);
    cable_->set_cd(now.cd);
    cable_->set_ri(now.ri);
}

void port_far_end::flush_output() {
    while (!out_.empty() && port_.lost() == 0) {
        std::uint8_t chunk[256];
        std::size_t n = 0;
        for (auto it = out_.begin(); it != out_.end() && n < sizeof chunk; ++it) {
            chunk[n++] = *it;
        }
        const std::size_t taken = port_.write(chunk, n);
        out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(taken));
        if (taken < n) {
            break; // the line is busy: the poll tries again
        }
    }
    check_lost();
}

void port_far_end::deliver() {
    if (cable_ == nullptr || in_.empty() || !pins_.rts || char_time_ == machine_time_never) {
        return;
    }
    const machine_time_ns now = cable_->now();
    if (now < line_free_at_) {
        schedule_deliver(line_free_at_);
        return;
    }
    const line_input next = in_.front();
    in_.pop_front();
    if (next.is_break) {
        cable_->set_break(true);
        const machine_time_ns hold = break_chars * char_time_;
        if (break_queued_) {
            cable_->clock().cancel(break_event_);
        }
        break_queued_ = true;
        break_event_ = cable_->clock().schedule_in(hold, [this] {
            break_queued_ = false;
            if (cable_ != nullptr) {
                cable_->set_break(false);
            }
        });
        if (trace_ != nullptr) {
            trace_->event(now, "break received");
        }
        line_free_at_ = now + hold;
    } else {
        // Read while the machine stood ahead of the wall clock, the byte had been on the
        // line since before now: it reaches the USART as near its arrival as the clock
        // allows, not a whole character time later.
        machine_time_ns start = now;
        if (now == read_at_) {
            start = std::max(line_free_at_, now - std::min(read_lead_, char_time_));
        }
        cable_->send_at(next.byte, start);
        trace_received_byte(next.byte, now);
        line_free_at_ = start + char_time_;
    }
    if (!in_.empty()) {
        schedule_deliver(line_free_at_);
        return;
    }
    check_lost();
}

void port_far_end::schedule_deliver(machine_time_ns at) {
    if (deliver_at_ == at) {
        return;
    }
    machine_clock& clock = cable_->clock();
    if (deliver_at_ != machine_time_never) {
        clock.cancel(deliver_event_);
    }
    deliver_at_ = at;
    deliver_event_ = clock.schedule_at(at, [this] {
        deliver_at_ = machine_time_never;
        deliver();
    });
}

void port_far_end::check_lost() {
    const int error = port_.lost();
    if (error == 0 || lost_told_ || cable_ == nullptr) {
        return;
    }
    // What the line gave before it went reaches the USART first, as a modem's last answer
    // comes before its carrier drops: a result code read together with the end of the line
    // (a far end that answers and closes) is the command's answer, and the loss comes after.
    if (!in_.empty()) {
        return;
    }
    lost_told_ = true;
    out_.clear();
    if (trace_ != nullptr) {
        trace_->lost(cable_->now(), error);
    }
    watch(false);
    refresh_inputs();
    if (on_lost_) {
        on_lost_(error);
    }
}

void port_far_end::watch(bool on) {
    if (cable_ == nullptr) {
        return;
    }
    machine_clock& clock = cable_->clock();
    if (on && !watching_ && port_.fd() >= 0) {
        watched_fd_ = port_.fd();
        clock.watch_fd(watched_fd_, [this] { take_input(); });
        watching_ = true;
    } else if (!on && watching_) {
        clock.unwatch_fd(watched_fd_);
        watching_ = false;
    }
}

void port_far_end::trace_pins(const usart_pins_out& pins, machine_time_ns t) {
    const line_level lines[] = {
        {"DTR", pins.dtr, pins_.dtr}, {"RTS", pins.rts, pins_.rts}, {"break", pins.brk, pins_.brk}};
    trace_levels(trace_, lines, pins_known_, t);
}

void port_far_end::trace_inputs(const modem_inputs& in, machine_time_ns t) {
    const line_level lines[] = {{"CTS", in.cts, inputs_.cts},
                                {"DSR", in.dsr, inputs_.dsr},
                                {"CD", in.cd, inputs_.cd},
                                {"RI", in.ri, inputs_.ri}};
    trace_levels(trace_, lines, inputs_known_, t);
}

void port_far_end::trace_sent_byte(std::uint8_t c, machine_time_ns t) {
    if (trace_ == nullptr) {
        return;
    }
    // A command line ends at its CR, which the trace leaves out.
    if (c == cr || sent_line_.size() >= trace_line_limit) {
        trace_->received(t, sent_line_);
        sent_line_.clear();
        if (c == cr) {
            return;
        }
    }
    sent_line_.push_back(static_cast<char>(c));
}

void port_far_end::trace_received_byte(std::uint8_t c, machine_time_ns t) {
    if (trace_ == nullptr) {
        return;
    }
    // The modem frames its lines in CR LF; empty lines between them are not shown.
    if (c == cr || c == lf || received_line_.size() >= trace_line_limit) {
        if (!received_line_.empty()) {
            trace_->sent(t, received_line_);
            received_line_.clear();
        }
        if (c == cr || c == lf) {
            return;
        }
    }
    received_line_.push_back(static_cast<char>(c));
}
