// The telephone network behind the simulated modem: the exchange, the paging centre and its
// touch-tone receiver, and the report written after every call.
#include "sim/phone_network.h"

#include "platform/console_charset.h"
#include "platform/user_charset.h"

#include <algorithm>
#include <cstdio>
#include <iconv.h>
#include <string_view>
#include <utility>

namespace {

// The digits that close a message at the paging centre.
constexpr std::string_view message_end = "##";
constexpr std::string_view report_prefix = "kvdsim: ";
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

std::string quoted(std::string_view text) {
    std::string out = "\"";
    out += text;
    out += '"';
    return out;
}

// A character of a command line as the report shows it: itself when printable ASCII.
std::string shown_byte(std::uint8_t c) {
    constexpr std::uint8_t first_printable = 0x20;
    constexpr std::uint8_t last_printable = 0x7E;
    if (c >= first_printable && c <= last_printable && c != '"') {
        return std::string(1, static_cast<char>(c));
    }
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02X", c);
    return hex;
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

// What the user would change: a wait that was too short, a delay that ended the keying.
std::string time_hint(const page_loss& loss) {
    if (loss.seconds_short == 0) {
        return {};
    }
    if (loss.reason == loss_reason::before_ready) {
        return " (" + std::to_string(loss.seconds_short) + " s too early)";
    }
    return " (" + std::to_string(loss.seconds_short) + " s more needed)";
}

std::string line_for(const call_report& call, std::string_view text) {
    std::string line{report_prefix};
    line += call.number;
    line += ' ';
    line += text;
    return line;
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

const char* loss_text(loss_reason reason) {
    switch (reason) {
    case loss_reason::dial_aborted:
        return "dial aborted by the next command";
    case loss_reason::number_not_heard:
        return "number not heard whole (tones too short or too close)";
    case loss_reason::hung_up_dialling:
        return "hung up while dialling";
    case loss_reason::busy:
        return "busy";
    case loss_reason::no_answer:
        return "no answer";
    case loss_reason::unknown_number:
        return "no subscriber at this number";
    case loss_reason::before_ready:
        return "keyed before the centre was ready";
    case loss_reason::tone_too_short:
        return "tone too short to be heard";
    case loss_reason::gap_too_short:
        return "gap before the tone too short to be heard";
    case loss_reason::pulse_digits:
        return "pulse digits are not heard by the centre";
    case loss_reason::after_message:
        return "keyed after the message was closed";
    case loss_reason::cut_by_hang_up:
        return "message cut by the hang-up";
    case loss_reason::cut_on_display:
        return "cut on the display";
    case loss_reason::modem_refused:
        return "the modem refused the dial command";
    case loss_reason::hung_up_before_ready:
        return "hung up before the centre was ready";
    case loss_reason::nothing_received:
        return "no digit of a message reached the centre";
    }
    return "lost";
}

std::vector<std::string> report_lines(const call_report& call) {
    std::vector<std::string> lines;
    if (call.received) {
        lines.push_back(line_for(call, "received " + quoted(call.accepted) + " shows " +
                                           quoted(call.page.shown)));
    }
    for (const page_loss& loss : call.losses) {
        // Built by appending: g++ 12 at -O3 gives a false overlap warning (-Wrestrict) for
        // a literal joined to a string with operator+ here.
        std::string text = "lost";
        if (!loss.what.empty()) {
            text.append(" ").append(quoted(loss.what));
        }
        text.append(": ").append(loss_text(loss.reason)).append(time_hint(loss));
        lines.push_back(line_for(call, text));
    }
    if (call.not_paged) {
        lines.push_back(line_for(call, std::string{"not paged: "} + loss_text(*call.not_paged)));
    }
    if (call.noise.count != 0) {
        lines.push_back(std::string{report_prefix} + "line noise changed " +
                        std::to_string(call.noise.count) +
                        (call.noise.count == 1 ? " character" : " characters") +
                        " from the program (first " + quoted(shown_byte(call.noise.first_sent)) +
                        " arrived as " + quoted(shown_byte(call.noise.first_arrived)) + ")");
    }
    return lines;
}

phone_network::phone_network(network_settings settings, report_sink sink)
    : settings_(std::move(settings)), sink_(std::move(sink)) {}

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
    publish(refused);
}

void phone_network::line_noise(line_time_ns, std::uint8_t sent, std::uint8_t arrived) {
    if (noise_.count == 0) {
        noise_.first_sent = sent;
        noise_.first_arrived = arrived;
    }
    ++noise_.count;
}

void phone_network::publish(call_report& report) {
    report.noise = noise_;
    noise_ = noise_hits{};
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
    call_.number.push_back(k.d);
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
    ready_at_ = t + callee_.ring + callee_.announcement;
}

void phone_network::message_digit(const keyed_digit& k) {
    keying_ = true;
    if (refused_) {
        return;
    }
    if (closed_) {
        lose(loss_reason::after_message, k.d);
        return;
    }
    if (k.method == dial_method::pulse) {
        lose(loss_reason::pulse_digits, k.d);
        return;
    }
    if (const std::optional<loss_reason> why = inaudible(k, ready_at_)) {
        const loss_reason reason = k.cut ? loss_reason::cut_by_hang_up : *why;
        page_loss& loss = lose(reason, k.d);
        if (reason == loss_reason::before_ready && loss.short_by == 0) {
            loss.short_by = ready_at_ - k.start;
        }
        return;
    }
    call_.accepted.push_back(k.d);
    if (call_.accepted.ends_with(message_end)) {
        call_.accepted.resize(call_.accepted.size() - message_end.size());
        closed_ = true;
    }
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

std::string report_text_in(const std::string& line, const std::string& codeset) {
    if (codeset_is_shift_jis(codeset)) {
        return line;
    }
    // The display's cells are JIS X 0201, whose 0x5C is the yen sign: iconv's SHIFT_JIS reads
    // it so, where CP932 would read a backslash.
    const iconv_t cd = iconv_open((codeset + "//TRANSLIT").c_str(), "SHIFT_JIS");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return line;
    }
    std::string in = line;
    std::string out(line.size() * 4 + 4, '\0');
    char* in_p = in.data();
    std::size_t in_left = in.size();
    char* out_p = out.data();
    std::size_t out_left = out.size();
    const std::size_t done = iconv(cd, &in_p, &in_left, &out_p, &out_left);
    iconv_close(cd);
    if (done == static_cast<std::size_t>(-1)) {
        return line;
    }
    out.resize(out.size() - out_left);
    return out;
}

phone_network::report_sink stderr_report() {
    // The report is ours, not the DOS program's: in the user's character set wherever it goes.
    const std::string codeset = user_codeset();
    const bool own_line = console_shares_terminal();
    return [codeset, own_line](const call_report& call) {
        const std::vector<std::string> lines = report_lines(call);
        if (own_line && !lines.empty()) {
            std::fputc('\n', stderr);
        }
        for (const std::string& line : lines) {
            const std::string text = report_text_in(line, codeset);
            std::fwrite(text.data(), 1, text.size(), stderr);
            std::fputc('\n', stderr);
        }
        if (own_line && !lines.empty()) {
            console_line_ended_elsewhere();
        }
        std::fflush(stderr);
    };
}
