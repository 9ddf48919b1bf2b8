// The recording phone line and the tracing one in front of any phone line.
#include "sim/call_recorder.h"

#include <cstdio>

#include "phone/line_trace.h"

void call_recorder::off_hook(line_time_ns) {
    calls_.emplace_back();
    in_call_ = true;
    have_number_ = false;
    digits_.clear();
}

void call_recorder::on_hook(line_time_ns) {
    in_call_ = false;
    digits_.clear();
}

void call_recorder::digit(char d, dial_method, line_time_ns, line_time_ns) {
    if (in_call_) {
        digits_.push_back(d);
    }
}

void call_recorder::end_dial_string() {
    if (!in_call_) {
        return;
    }
    recorded_call& call = calls_.back();
    if (have_number_) {
        call.keyed.push_back(digits_);
    } else {
        call.number = digits_;
        have_number_ = true;
    }
    digits_.clear();
}

void call_recorder::dial_string_done(line_time_ns) {
    end_dial_string();
}

void call_recorder::dial_aborted(line_time_ns, const char*) {
    if (in_call_) {
        calls_.back().aborted = true;
    }
    end_dial_string();
}

void traced_phone_line::off_hook(line_time_ns t) {
    have_number_ = false;
    digits_.clear();
    trace_.event(t, "off hook");
    inner_.off_hook(t);
}

void traced_phone_line::on_hook(line_time_ns t) {
    digits_.clear();
    trace_.event(t, "on hook");
    inner_.on_hook(t);
}

void traced_phone_line::digit(char d, dial_method method, line_time_ns t, line_time_ns duration) {
    digits_.push_back(d);
    method_ = method;
    inner_.digit(d, method, t, duration);
}

void traced_phone_line::dial_string_done(line_time_ns t) {
    if (have_number_) {
        trace_.event(t, "keyed " + digits_);
    } else {
        trace_.event(t, "dialled " + digits_ +
                            (method_ == dial_method::pulse ? " (pulse)" : " (tone)"));
        have_number_ = true;
    }
    digits_.clear();
    inner_.dial_string_done(t);
}

void traced_phone_line::dial_aborted(line_time_ns t, const char* unkeyed) {
    trace_.event(t, "dial aborted after \"" + digits_ + "\", not keyed \"" + unkeyed + "\"");
    have_number_ = true;
    digits_.clear();
    inner_.dial_aborted(t, unkeyed);
}

void traced_phone_line::dial_refused(line_time_ns t, const char* dial_string) {
    trace_.event(t, std::string("dial refused \"") + dial_string + "\"");
    inner_.dial_refused(t, dial_string);
}

void traced_phone_line::line_noise(line_time_ns t, std::uint8_t sent, std::uint8_t arrived) {
    char text[48];
    std::snprintf(text, sizeof text, "line noise: 0x%02X arrived as 0x%02X", sent, arrived);
    trace_.event(t, text);
    inner_.line_noise(t, sent, arrived);
}

void traced_phone_line::place_call(line_time_ns t, const char* number) {
    trace_.event(t, std::string("call ") + number);
    have_number_ = true;
    digits_.clear();
    inner_.place_call(t, number);
}
