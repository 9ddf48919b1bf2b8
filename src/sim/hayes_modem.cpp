// The simulated Hayes modem. Command lines start at "AT" in either case and end at the S3
// character (CR); the commands of a line run in order and one result code answers the line.
// A dial goes off hook, waits S6 seconds when it came from on hook, keys its digits (tone:
// S11 ms and an S11 ms gap; pulse: 10 pulses a second, 700 ms between digits) and answers OK
// when ";" returns it to command state. Any character arriving while it dials aborts the dial
// with NO CARRIER and hangs up, as real modems do. &W stores the active profile (registers,
// echo, verbal codes, &D, &K), which Z restores from then on, as a modem's memory does; &F is
// the factory's.
// On a line that sets up calls itself (SIP) a dial from on hook hands the number over whole
// and answers when the far end has decided: OK once the call is taken (after ";"), BUSY, NO
// CARRIER, or NO ANSWER when nobody answered within S7. Only plain numbers are called there,
// pulse dialling is refused, and a call lost once up ends with NO CARRIER as a lost carrier.
#include "sim/hayes_modem.h"

#include "phone/line_trace.h"
#include "sim/dial_string.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace {

// How often the modem asks a line that sets up calls what became of the call.
constexpr line_time_ns call_poll_ns = 20 * sim_ms;
// What the modem holds for the program while RTS is dropped; more is lost.
constexpr std::size_t output_capacity = 2048;
// The raw command line kept for the trace.
constexpr std::size_t raw_capacity = 1024;
// The bit that line noise flips in a corrupted character.
constexpr std::uint8_t noise_bit = 0x04;
constexpr unsigned register_count = 256;
constexpr unsigned max_register_value = 255;

// S-register numbers and their fixed factory values.
constexpr unsigned s_escape = 2, s_cr = 3, s_lf = 4, s_bs = 5, s_blind = 6, s_carrier = 7,
                   s_comma = 8, s_dtmf = 11, s_guard = 12;
constexpr std::uint8_t escape_default = '+', cr_default = '\r', lf_default = '\n',
                       bs_default = '\b', guard_default = 50;

// A number a line that sets up calls may call: digits with an optional leading "+", tone
// modifiers and fillers left out. Empty when the dial string is something else.
std::string plain_number(const std::string& steps) {
    std::string number;
    for (const char c : steps) {
        if (c == 'T') {
            continue;
        }
        const bool leading_plus = c == '+' && number.empty();
        if (!leading_plus && (c < '0' || c > '9')) {
            return {};
        }
        number.push_back(c);
    }
    return number == "+" ? std::string{} : number;
}

} // namespace

hayes_modem::hayes_modem(const modem_settings& settings, phone_line& line, line_trace* trace)
    : settings_(settings), phone_(line), trace_(trace) {
    reset_profile();
}

void hayes_modem::reset_profile() {
    s_.fill(0);
    s_[s_escape] = escape_default;
    s_[s_cr] = cr_default;
    s_[s_lf] = lf_default;
    s_[s_bs] = bs_default;
    s_[s_blind] = settings_.s6_blind_wait_s;
    s_[s_carrier] = settings_.s7_carrier_wait_s;
    s_[s_comma] = settings_.s8_comma_pause_s;
    s_[s_dtmf] = settings_.s11_dtmf_ms;
    s_[s_guard] = guard_default;
    echo_ = true;
    verbose_ = true;
    quiet_ = false;
    dtr_mode_ = settings_.dtr_mode;
    flow_mode_ = settings_.flow_mode;
    method_ = dial_method::tone;
}

// What &W stored, as the power-on profile that Z restores; the factory's until then.
void hayes_modem::restore_stored_profile() {
    if (!stored_) {
        return;
    }
    s_ = stored_->s;
    echo_ = stored_->echo;
    verbose_ = stored_->verbose;
    quiet_ = stored_->quiet;
    dtr_mode_ = stored_->dtr_mode;
    flow_mode_ = stored_->flow_mode;
}

bool hayes_modem::output_ready() const {
    constexpr std::uint8_t rts_cts = 3;
    return !out_.empty() && (flow_mode_ != rts_cts || rts_);
}

std::uint8_t hayes_modem::take_output() {
    const std::uint8_t c = out_.front();
    out_.pop_front();
    return c;
}

void hayes_modem::receive(std::uint8_t c, line_time_ns t) {
    run_until(t);
    if (!settings_.powered) {
        return;
    }
    if (settings_.dead_after_commands >= 0 && commands_run_ >= settings_.dead_after_commands) {
        return;
    }
    ++received_;
    if (settings_.noise_every != 0 && received_ % settings_.noise_every == 0) {
        phone_.line_noise(t, c, c ^ noise_bit);
        c ^= noise_bit;
    }
    if (phase_ != phase::command) {
        abort_dial(t);
        return;
    }
    take_command_char(c, t);
}

void hayes_modem::set_dtr(bool on, line_time_ns t) {
    run_until(t);
    const bool dropped = dtr_ && !on;
    dtr_ = on;
    constexpr std::uint8_t dtr_hangs_up = 2;
    if (!dropped || !settings_.powered || dtr_mode_ != dtr_hangs_up) {
        return;
    }
    if (phase_ != phase::command) {
        abort_dial(t);
        return;
    }
    go_on_hook(t);
}

void hayes_modem::set_rts(bool on, line_time_ns t) {
    run_until(t);
    rts_ = on;
}

void hayes_modem::take_command_char(std::uint8_t c, line_time_ns t) {
    if (echo_ && !settings_.answers_error) {
        send_bytes(std::string(1, static_cast<char>(c)));
    }
    const char ch = static_cast<char>(c);
    switch (scan_) {
    case scan::idle:
    case scan::seen_a:
        if (ch == 'A' || ch == 'a') {
            scan_ = scan::seen_a;
            raw_.assign(1, ch);
        } else if (scan_ == scan::seen_a && (ch == 'T' || ch == 't')) {
            scan_ = scan::in_line;
            raw_.push_back(ch);
            line_.clear();
            overflow_ = false;
        } else {
            scan_ = scan::idle;
        }
        return;
    case scan::in_line:
        break;
    }
    if (c == s_[s_cr]) {
        start_line(t);
        return;
    }
    if (raw_.size() < raw_capacity) {
        raw_.push_back(ch);
    }
    if (c == s_[s_bs]) {
        if (!line_.empty()) {
            line_.pop_back();
        }
        return;
    }
    if (line_.size() >= settings_.command_limit) {
        overflow_ = true;
        return;
    }
    line_.push_back(ch);
}

void hayes_modem::start_line(line_time_ns t) {
    scan_ = scan::idle;
    if (trace_ != nullptr) {
        trace_->received(t, raw_);
    }
    ++commands_run_;
    if (settings_.answers_error || overflow_) {
        refuse_dial(line_, 0, t);
        send_result(result::error, t);
        return;
    }
    exec_ = line_;
    pos_ = 0;
    continue_line(t);
}

void hayes_modem::continue_line(line_time_ns t) {
    while (pos_ < exec_.size()) {
        const char c = exec_[pos_];
        if (c == ' ' || c == ';') {
            ++pos_;
            continue;
        }
        const std::size_t command_start = pos_;
        if (!run_command(t)) {
            refuse_dial(exec_, command_start, t);
            send_result(result::error, t);
            watch_call(t);
            return;
        }
        if (phase_ != phase::command) {
            return;
        }
    }
    send_result(result::ok, t);
    watch_call(t);
}

// A line answered ERROR runs nothing from the failing command on, so a dial in that part never
// reaches the telephone line; the phone line is told, so that the loss can be reported.
void hayes_modem::refuse_dial(const std::string& line, std::size_t from, line_time_ns t) {
    for (std::size_t i = from; i < line.size(); ++i) {
        const bool is_d = line[i] == 'D' || line[i] == 'd';
        if (!is_d || (i > 0 && line[i - 1] == '&')) {
            continue;
        }
        const std::size_t end = line.find(';', i + 1);
        const std::string dial = line.substr(i + 1, end == std::string::npos ? end : end - i - 1);
        phone_.dial_refused(t, dial.c_str());
        return;
    }
}

bool hayes_modem::read_number(unsigned& value) {
    constexpr unsigned cap = 1000;
    std::size_t digits = 0;
    value = 0;
    while (pos_ < exec_.size() && std::isdigit(static_cast<unsigned char>(exec_[pos_]))) {
        if (value < cap) {
            value = value * 10 + static_cast<unsigned>(exec_[pos_] - '0');
        }
        ++pos_;
        ++digits;
    }
    return digits != 0;
}

bool hayes_modem::run_command(line_time_ns t) {
    const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(exec_[pos_++])));
    if (c == 'D') {
        return run_dial(t);
    }
    if (c == '&') {
        return run_ampersand();
    }
    if (c == 'S') {
        return run_register(t);
    }
    unsigned value = 0;
    read_number(value);
    switch (c) {
    case 'E':
    case 'V':
    case 'Q':
        if (value > 1) {
            return false;
        }
        (c == 'E' ? echo_ : c == 'V' ? verbose_ : quiet_) = value == 1;
        return true;
    case 'H':
        if (value > 1) {
            return false;
        }
        if (value == 1) {
            go_off_hook(t);
        } else {
            go_on_hook(t);
        }
        return true;
    case 'Z':
        go_on_hook(t);
        reset_profile();
        restore_stored_profile();
        pos_ = exec_.size(); // Z ends the line
        return true;
    default:
        return false;
    }
}

// Sn=v sets register n, Sn? answers its value as three digits.
bool hayes_modem::run_register(line_time_ns t) {
    unsigned reg = 0;
    if (!read_number(reg) || reg >= register_count || pos_ >= exec_.size()) {
        return false;
    }
    const char op = exec_[pos_++];
    if (op == '?') {
        char text[4];
        std::snprintf(text, sizeof text, "%03u", s_[reg]);
        send_info(text, t);
        return true;
    }
    unsigned value = 0;
    read_number(value);
    if (op != '=' || value > max_register_value) {
        return false;
    }
    s_[reg] = static_cast<std::uint8_t>(value);
    return true;
}

bool hayes_modem::run_ampersand() {
    if (pos_ >= exec_.size()) {
        return false;
    }
    const char sub = static_cast<char>(std::toupper(static_cast<unsigned char>(exec_[pos_++])));
    unsigned value = 0;
    read_number(value);
    switch (sub) {
    case 'F':
        reset_profile();
        return true;
    case 'W':
        if (value != 0) {
            return false;
        }
        stored_ = stored_profile{s_, echo_, verbose_, quiet_, dtr_mode_, flow_mode_};
        return true;
    case 'D':
        if (value > 2) {
            return false;
        }
        dtr_mode_ = static_cast<std::uint8_t>(value);
        return true;
    case 'K':
        if (value != 0 && value != 3) {
            return false;
        }
        flow_mode_ = static_cast<std::uint8_t>(value);
        return true;
    default:
        return false;
    }
}

bool hayes_modem::run_dial(line_time_ns t) {
    std::string steps;
    bool stay = false;
    std::size_t end = pos_;
    for (; end < exec_.size(); ++end) {
        const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(exec_[end])));
        if (c == ';') {
            stay = true;
            ++end;
            break;
        }
        const bool plus = c == '+' && phone_.places_calls();
        if (is_dial_digit(c) || is_dial_modifier(c) || plus) {
            steps.push_back(c);
        } else if (!is_dial_filler(c)) {
            return false;
        }
    }
    pos_ = end;
    stay_in_command_ = stay;
    if (phone_.places_calls()) {
        // Such a line carries touch tones only; "+" belongs to a number, never to keyed digits.
        const bool keyable = steps.find_first_of("P+") == std::string::npos;
        if (!off_hook_) {
            return steps.find('P') == std::string::npos && place_call(steps, t);
        }
        if (!keyable) {
            return false;
        }
    }
    dial_ = steps;
    if (off_hook_) {
        phase_ = phase::dialling;
        step_dial(t);
        return true;
    }
    go_off_hook(t);
    phase_ = phase::blind_wait;
    next_ = t + s_[s_blind] * sim_s;
    return true;
}

// Anything but a plain number is refused from on hook: after a failed call the program's next
// command would otherwise call its message digits, which an exchange takes as feature codes.
bool hayes_modem::place_call(const std::string& steps, line_time_ns t) {
    const std::string number = plain_number(steps);
    if (number.empty()) {
        return false;
    }
    go_off_hook(t);
    phone_.place_call(t, number.c_str());
    phase_ = phase::ringing;
    answer_deadline_ = t + s_[s_carrier] * sim_s;
    next_ = std::min(t + call_poll_ns, answer_deadline_);
    return true;
}

void hayes_modem::check_call(line_time_ns now) {
    const call_progress progress = phone_.progress(now);
    if (progress == call_progress::calling && now < answer_deadline_) {
        next_ = std::min(now + call_poll_ns, answer_deadline_);
        return;
    }
    answer_deadline_ = line_time_never;
    if (progress == call_progress::answered) {
        dial_done(now);
        return;
    }
    result r = result::no_carrier;
    if (progress == call_progress::busy) {
        r = result::busy;
    } else if (progress == call_progress::calling) {
        r = result::no_answer;
    }
    phase_ = phase::command;
    go_on_hook(now);
    send_result(r, now);
}

// Between commands a call that is up is watched for the far end going away.
void hayes_modem::watch_call(line_time_ns now) {
    if (!phone_.places_calls() || !off_hook_ || phase_ != phase::command) {
        return;
    }
    const call_progress progress = phone_.progress(now);
    if (progress == call_progress::busy || progress == call_progress::no_carrier) {
        go_on_hook(now);
        send_result(result::no_carrier, now);
        return;
    }
    next_ = now + call_poll_ns;
}

void hayes_modem::run_until(line_time_ns t) {
    while (next_ != line_time_never && next_ <= t) {
        const line_time_ns now = next_;
        next_ = line_time_never;
        switch (phase_) {
        case phase::blind_wait:
            phase_ = phase::dialling;
            step_dial(now);
            break;
        case phase::dialling:
            step_dial(now);
            break;
        case phase::carrier_wait:
            phase_ = phase::command;
            go_on_hook(now);
            send_result(result::no_carrier, now);
            break;
        case phase::ringing:
            check_call(now);
            break;
        case phase::command:
            watch_call(now);
            break;
        }
    }
}

// A call that the line set up itself and that ended while the modem keyed into it.
bool hayes_modem::call_lost(line_time_ns now) {
    if (!phone_.places_calls() || !off_hook_) {
        return false;
    }
    const call_progress progress = phone_.progress(now);
    return progress == call_progress::busy || progress == call_progress::no_carrier;
}

void hayes_modem::step_dial(line_time_ns now) {
    while (!dial_.empty()) {
        if (call_lost(now)) {
            // The far end went while the digits were keyed: the carrier is lost, and no
            // further digit goes. Once the last one is keyed the dial answers as it earned.
            abort_dial(now);
            return;
        }
        const char c = dial_.front();
        dial_.erase(0, 1);
        if (c == 'T' || c == 'P') {
            method_ = c == 'T' ? dial_method::tone : dial_method::pulse;
            continue;
        }
        if (c == ',') {
            next_ = now + s_[s_comma] * sim_s;
            return;
        }
        // The dialler's pace is the one dial_digit_time gives, which the account reckons
        // with too.
        if (method_ == dial_method::tone) {
            const line_time_ns tone = s_[s_dtmf] * sim_ms;
            phone_.digit(c, dial_method::tone, now, tone);
            next_ = now + dial_digit_time(c, method_, s_[s_dtmf]);
            return;
        }
        const line_time_ns pulses = dial_pulses(c);
        if (pulses == 0) {
            continue; // a pulse dialler has no pulses for A-D, * and #
        }
        phone_.digit(c, dial_method::pulse, now, pulses * pulse_ns);
        next_ = now + dial_digit_time(c, method_, s_[s_dtmf]);
        return;
    }
    finish_dial(now);
}

void hayes_modem::finish_dial(line_time_ns now) {
    phone_.dial_string_done(now);
    dial_done(now);
}

// A dial ended by ";" goes back to the command state at once, the line kept; any other waits
// for a data carrier, which a voice call never brings.
void hayes_modem::dial_done(line_time_ns now) {
    if (stay_in_command_) {
        phase_ = phase::command;
        continue_line(now);
        return;
    }
    phase_ = phase::carrier_wait;
    next_ = now + s_[s_carrier] * sim_s;
}

void hayes_modem::abort_dial(line_time_ns t) {
    if (phase_ == phase::blind_wait || phase_ == phase::dialling) {
        std::string unkeyed;
        for (const char c : dial_) {
            if (is_dial_digit(c)) {
                unkeyed.push_back(c);
            }
        }
        phone_.dial_aborted(t, unkeyed.c_str());
    }
    dial_.clear();
    phase_ = phase::command;
    next_ = line_time_never;
    answer_deadline_ = line_time_never;
    scan_ = scan::idle;
    go_on_hook(t);
    send_result(result::no_carrier, t);
}

void hayes_modem::go_off_hook(line_time_ns t) {
    if (!off_hook_) {
        off_hook_ = true;
        phone_.off_hook(t);
    }
}

void hayes_modem::go_on_hook(line_time_ns t) {
    if (off_hook_) {
        off_hook_ = false;
        phone_.on_hook(t);
    }
}

void hayes_modem::send_result(result r, line_time_ns t) {
    if (quiet_ && !settings_.answers_error) {
        return;
    }
    static constexpr const char* words[] = {"OK", "NO CARRIER", "ERROR", "BUSY", "NO ANSWER"};
    static constexpr const char* codes[] = {"0", "3", "4", "7", "8"};
    const auto index = static_cast<std::size_t>(r);
    const std::string text = verbose_ ? words[index] : codes[index];
    if (trace_ != nullptr) {
        trace_->sent(t, text);
    }
    const std::string cr(1, static_cast<char>(s_[s_cr]));
    const std::string crlf = cr + static_cast<char>(s_[s_lf]);
    send_bytes(verbose_ ? crlf + text + crlf : text + cr);
}

void hayes_modem::send_info(const std::string& text, line_time_ns t) {
    if (trace_ != nullptr) {
        trace_->sent(t, text);
    }
    const std::string crlf =
        std::string(1, static_cast<char>(s_[s_cr])) + static_cast<char>(s_[s_lf]);
    send_bytes(verbose_ ? crlf + text + crlf : text + crlf);
}

void hayes_modem::send_bytes(const std::string& bytes) {
    for (const char c : bytes) {
        if (out_.size() >= output_capacity) {
            return;
        }
        out_.push_back(static_cast<std::uint8_t>(c));
    }
}
