// The telephone network behind the simulated modem: the exchange, the paging centre and its
// touch-tone receiver, and the account of every call it hands on when the call ends.
#include "sim/phone_network.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace {

// The digits that close a message at the paging centre.
constexpr std::string_view message_end = "##";
constexpr std::string_view dial_digits = "0123456789ABCD*#";
// Later than any event: a digit settled then has sounded its whole length.
constexpr line_time_ns end_of_time = ~line_time_ns{0};

std::optional<loss_reason> refusal(subscriber_kind kind) {
    switch (kind) {
    case subscriber_kind::pager:
        return std::nullopt;
    case subscriber_kind::busy:
        return loss_reason::busy;
    case subscriber_kind::no_answer:
        return loss_reason::no_answer;
    case subscriber_kind::unknown:
        return loss_reason::unknown_number;
    }
    return loss_reason::unknown_number;
}

// The digits of a dial string as written (the modem takes a to d as A to D).
std::string dialled_digits(const char* dial_string) {
    std::string digits;
    for (const char* p = dial_string; *p != '\0'; ++p) {
        const char c = *p >= 'a' && *p <= 'd' ? static_cast<char>(*p - 'a' + 'A') : *p;
        if (dial_digits.find(c) != std::string_view::npos) {
            digits.push_back(c);
        }
    }
    return digits;
}

call_event event_at(call_event_kind kind, line_time_ns t) {
    call_event e;
    e.kind = kind;
    e.at = t;
    return e;
}

} // namespace

subscriber network_settings::at(const std::string& number) const {
    subscriber s = defaults;
    const auto found = numbers.find(number);
    if (found == numbers.end()) {
        return s;
    }
    const number_behaviour& own = found->second;
    s.kind = own.kind.value_or(s.kind);
    s.ring = own.ring.value_or(s.ring);
    s.announcement = own.announcement.value_or(s.announcement);
    s.display_length = own.display_length.value_or(s.display_length);
    return s;
}

phone_network::phone_network(network_settings settings, report_sink sink, live_sink live)
    : settings_(std::move(settings)), sink_(std::move(sink)), live_(std::move(live)) {}

void phone_network::note(call_event_kind kind, line_time_ns t) {
    call_.events.push_back(event_at(kind, t));
}

phone_network::~phone_network() {
    if (phase_ != phase::idle) {
        settle(end_of_time);
        end_call();
    }
    call_report rest;
    publish(rest);
}

void phone_network::run_ended(line_time_ns t) {
    if (phase_ != phase::idle) {
        last_time_ = std::max(last_time_, t);
        settle(last_time_);
        end_call();
    }
    call_report rest;
    publish(rest);
}

void phone_network::dial_refused(line_time_ns t, const char* dial_string) {
    last_time_ = t;
    settle(t);
    const std::string digits = dialled_digits(dial_string);
    if (phase_ == phase::engaged) {
        if (!refused_ && !closed_) {
            note(call_event_kind::dial_refused, t);
            call_.events.back().text = digits;
            lose(loss_reason::modem_refused, digits);
        }
        return;
    }
    if (phase_ == phase::dead) {
        return;
    }
    // No number went out: a call of its own that never happened, whatever the hook does.
    call_report refused;
    refused.number = digits;
    refused.not_paged = loss_reason::modem_refused;
    refused.events.push_back(event_at(call_event_kind::dial_refused, t));
    refused.events.back().text = digits;
    publish(refused);
}

void phone_network::line_noise(line_time_ns t, std::uint8_t sent, std::uint8_t arrived) {
    call_event hit = event_at(call_event_kind::line_noise, t);
    hit.text = {static_cast<char>(sent), static_cast<char>(arrived)};
    noise_events_.push_back(hit);
    if (live_) {
        live_(hit);
    }
    if (noise_.count == 0) {
        noise_.first_sent = sent;
        noise_.first_arrived = arrived;
    }
    ++noise_.count;
}

void phone_network::publish(call_report& report) {
    report.noise = noise_;
    noise_ = noise_hits{};
    report.events.insert(report.events.end(), noise_events_.begin(), noise_events_.end());
    noise_events_.clear();
    const bool empty =
        report.noise.count == 0 && !report.received && report.losses.empty() && !report.not_paged;
    if (!empty && sink_) {
        sink_(report);
    }
}

void phone_network::off_hook(line_time_ns t) {
    last_time_ = t;
    if (phase_ != phase::idle) {
        return;
    }
    phase_ = phase::dialling;
    call_ = call_report{};
    sounding_.reset();
    last_tone_end_.reset();
    string_last_start_.reset();
    digit_period_ = 0;
    number_heard_ = true;
    refused_.reset();
    keying_ = false;
    closed_ = false;
    note(call_event_kind::off_hook, t);
    if (live_) {
        live_(call_.events.back());
    }
}

void phone_network::on_hook(line_time_ns t) {
    last_time_ = t;
    if (phase_ == phase::idle) {
        return;
    }
    settle(t);
    end_call();
}

void phone_network::digit(char d, dial_method method, line_time_ns t, line_time_ns duration) {
    last_time_ = t;
    if (phase_ == phase::idle) {
        return;
    }
    settle(t);
    sounding_ = keyed_digit{d, method, t, duration};
}

void phone_network::dial_string_done(line_time_ns t) {
    last_time_ = t;
    settle(t);
    string_last_start_.reset();
    if (phase_ == phase::dialling && !call_.number.empty()) {
        connect(t);
        return;
    }
    keying_ = false;
}

void phone_network::dial_aborted(line_time_ns t, const char* unkeyed) {
    last_time_ = t;
    settle(t);
    string_last_start_.reset();
    const std::string rest = dialled_digits(unkeyed);
    if (phase_ == phase::dialling || phase_ == phase::engaged) {
        note(call_event_kind::dial_aborted, t);
        call_.events.back().text = rest;
    }
    switch (phase_) {
    case phase::dialling:
        call_.number += rest;
        call_.not_paged = loss_reason::dial_aborted;
        phase_ = phase::dead;
        break;
    case phase::engaged:
        keying_ = false;
        if (!refused_ && !rest.empty()) {
            lose(closed_ ? loss_reason::after_message : loss_reason::cut_by_hang_up, rest);
        }
        break;
    case phase::idle:
    case phase::dead:
        break;
    }
}

void phone_network::settle(line_time_ns t) {
    if (!sounding_) {
        return;
    }
    keyed_digit k = *sounding_;
    sounding_.reset();
    if (t < k.start + k.duration) {
        k.duration = t > k.start ? t - k.start : 0;
        k.cut = true;
    }
    if (phase_ == phase::dialling) {
        number_digit(k);
    } else if (phase_ == phase::engaged) {
        message_digit(k);
    }
    if (k.method == dial_method::tone) {
        last_tone_end_ = k.start + k.duration;
    }
    if (string_last_start_) {
        digit_period_ = k.start - *string_last_start_;
    }
    string_last_start_ = k.start;
}

void phone_network::number_digit(const keyed_digit& k) {
    if (call_.number.empty()) {
        number_started_ = k.start;
    }
    call_.number.push_back(k.d);
    number_method_ = k.method;
    // The exchange counts pulses at any pace the modem makes them; its tone receivers are
    // those of the centre. (A digit cut short ends the dial anyway.)
    if (k.method == dial_method::tone && inaudible(k, k.start)) {
        number_heard_ = false;
    }
}

void phone_network::connect(line_time_ns t) {
    phase_ = phase::engaged;
    callee_ = settings_.at(call_.number);
    refused_ = number_heard_ ? refusal(callee_.kind) : loss_reason::number_not_heard;
    answered_at_ = t + callee_.ring;
    ready_at_ = answered_at_ + callee_.announcement;
    call_.page.cells = callee_.display_length;
    note(call_event_kind::dialled, t);
    call_.events.back().text = call_.number;
    call_.events.back().method = number_method_;
    call_.events.back().length = t - number_started_;
    if (refused_ && refused_ != loss_reason::no_answer) {
        note(call_event_kind::refused, t);
        call_.events.back().reason = refused_;
        return;
    }
    note(call_event_kind::ringing, t);
}

void phone_network::message_digit(const keyed_digit& k) {
    keying_ = true;
    if (refused_) {
        return;
    }
    if (closed_) {
        lose_tone(loss_reason::after_message, k);
        return;
    }
    if (k.method == dial_method::pulse) {
        lose_tone(loss_reason::pulse_digits, k);
        return;
    }
    if (const std::optional<loss_reason> why = inaudible(k, ready_at_)) {
        const loss_reason reason = k.cut ? loss_reason::cut_by_hang_up : *why;
        page_loss& loss = lose_tone(reason, k);
        if (reason == loss_reason::before_ready && loss.short_by == 0) {
            loss.short_by = ready_at_ - k.start;
        }
        return;
    }
    call_event heard = event_at(call_event_kind::tone_heard, k.start);
    heard.length = k.duration;
    heard.digit = k.d;
    call_.events.push_back(heard);
    call_.accepted.push_back(k.d);
    if (call_.accepted.ends_with(message_end)) {
        call_.accepted.resize(call_.accepted.size() - message_end.size());
        closed_ = true;
        note(call_event_kind::message_closed, k.start + k.duration);
    }
}

page_loss& phone_network::lose_tone(loss_reason reason, const keyed_digit& k) {
    call_event lost = event_at(call_event_kind::tone_lost, k.start);
    lost.length = k.duration;
    lost.digit = k.d;
    lost.reason = reason;
    lost.method = k.method;
    call_.events.push_back(lost);
    return lose(reason, k.d);
}

std::optional<loss_reason> phone_network::inaudible(const keyed_digit& k,
                                                    line_time_ns listening) const {
    const line_time_ns heard_from = std::max(k.start, listening);
    if (k.start + k.duration < heard_from + shortest_heard_tone) {
        return k.start < listening ? loss_reason::before_ready : loss_reason::tone_too_short;
    }
    if (k.start >= listening && last_tone_end_ && k.start < *last_tone_end_ + shortest_heard_gap) {
        return loss_reason::gap_too_short;
    }
    return std::nullopt;
}

page_loss& phone_network::lose(loss_reason reason, char d) {
    return lose(reason, std::string(1, d));
}

page_loss& phone_network::lose(loss_reason reason, const std::string& digits) {
    if (!call_.losses.empty() && call_.losses.back().reason == reason) {
        call_.losses.back().what += digits;
        return call_.losses.back();
    }
    call_.losses.push_back(page_loss{reason, digits});
    return call_.losses.back();
}

line_time_ns phone_network::in_wait_seconds(line_time_ns span) const {
    const line_time_ns second = settings_.wait_second != 0 ? settings_.wait_second : sim_s;
    return (span + second - 1) / second;
}

void phone_network::end_call() {
    const phase ended = phase_;
    phase_ = phase::idle;
    if (ended == phase::engaged && !refused_) {
        // The centre's answer and readiness, as far as the call lasted.
        if (last_time_ >= answered_at_) {
            note(call_event_kind::centre_answered, answered_at_);
        }
        if (last_time_ >= ready_at_) {
            note(call_event_kind::centre_ready, ready_at_);
        }
    }
    if (ended != phase::idle) {
        note(call_event_kind::on_hook, last_time_);
    }
    switch (ended) {
    case phase::idle:
        return;
    case phase::dialling:
        if (call_.number.empty()) {
            return;
        }
        call_.not_paged = loss_reason::hung_up_dialling;
        break;
    case phase::dead:
        break;
    case phase::engaged:
        if (refused_) {
            call_.not_paged = refused_;
            break;
        }
        if (keying_ && !closed_) {
            lose(loss_reason::cut_by_hang_up, std::string{});
        }
        for (page_loss& loss : call_.losses) {
            if (loss.reason == loss_reason::cut_by_hang_up) {
                loss.short_by = loss.what.size() * digit_period_;
            }
            loss.seconds_short = in_wait_seconds(loss.short_by);
        }
        call_.received = closed_ || !call_.accepted.empty();
        call_.closed = closed_;
        if (!call_.received) {
            call_.not_paged = last_time_ < ready_at_ ? loss_reason::hung_up_before_ready
                                                     : loss_reason::nothing_received;
            break;
        }
        call_.page = pager_show(call_.accepted, callee_.display_length);
        if (!call_.page.cut.empty()) {
            lose(loss_reason::cut_on_display, call_.page.cut);
        }
        break;
    }
    publish(call_);
}
