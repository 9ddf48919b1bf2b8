// The characters of a Hayes dial string (what follows D) as the simulated modem reads them:
// the digits it keys, the modifiers that steer its dialler, and the fillers it skips, written
// for readability ("03-1111-0006", "(03) 1111 0006"); and how long its dialler takes over a
// digit. One table for the modem and for whoever compares a number as written with the
// number the modem dialled, or reckons how long a dial lasts.
#pragma once

#include "phone/phone_line.h"

#include <string>
#include <string_view>

// Pulse dialling: 10 pulses a second (0 is ten of them), and the pause after each digit.
inline constexpr line_time_ns pulse_ns = 100 * sim_ms;
inline constexpr line_time_ns interdigit_pulse_ns = 700 * sim_ms;
inline constexpr line_time_ns pulses_of_zero = 10;

// Characters a dial string may carry for readability; the modem skips them.
inline constexpr std::string_view dial_fillers = " -()";

// A digit the modem keys: 0-9, A-D (upper case, as the modem reads the line), * and #.
constexpr bool is_dial_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'D') || c == '*' || c == '#';
}

constexpr bool is_dial_filler(char c) {
    return dial_fillers.find(c) != std::string_view::npos;
}

// Steps that key no digit: T tone, P pulse, "," a pause of S8 seconds.
constexpr bool is_dial_modifier(char c) {
    return c == 'T' || c == 'P' || c == ',';
}

constexpr char dial_upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The digits a dial string keys, in order: fillers and modifiers skipped, letters upper case,
// anything else kept as it is (the modem would refuse the dial, so the digits differ from
// every number dialled).
inline std::string dialled_digits_of(std::string_view dial_string) {
    std::string digits;
    for (const char raw : dial_string) {
        const char c = dial_upper(raw);
        if (!is_dial_filler(c) && !is_dial_modifier(c)) {
            digits.push_back(c);
        }
    }
    return digits;
}

// The pulses of a digit; 0 for a key a pulse dialler has no pulses for (A-D, * and #).
constexpr line_time_ns dial_pulses(char digit) {
    if (digit < '0' || digit > '9') {
        return 0;
    }
    return digit == '0' ? pulses_of_zero : static_cast<line_time_ns>(digit - '0');
}

// How long the dialler takes over one digit before the next step: a tone of S11 ms and as
// long a gap, or its pulses and the pause after them (none for a key without pulses).
constexpr line_time_ns dial_digit_time(char digit, dial_method method, unsigned s11_ms) {
    if (method == dial_method::tone) {
        return 2 * static_cast<line_time_ns>(s11_ms) * sim_ms;
    }
    const line_time_ns pulses = dial_pulses(digit);
    return pulses == 0 ? 0 : pulses * pulse_ns + interdigit_pulse_ns;
}

// How long the dialler takes over `dial_string` from its first step to its end, starting in
// `method`: every digit's time, S8 seconds a comma.
inline line_time_ns dial_string_time(std::string_view dial_string, dial_method method,
                                     unsigned s11_ms, unsigned s8_s) {
    line_time_ns total = 0;
    for (const char raw : dial_string) {
        const char c = dial_upper(raw);
        if (c == 'T' || c == 'P') {
            method = c == 'T' ? dial_method::tone : dial_method::pulse;
        } else if (c == ',') {
            total += static_cast<line_time_ns>(s8_s) * sim_s;
        } else if (is_dial_digit(c)) {
            total += dial_digit_time(c, method, s11_ms);
        }
    }
    return total;
}
