// The KVDSIM reader: items split at commas, each key=value with the key case-blind, every
// value checked against its range, and one clear message for the first bad item.
#include "sim/sim_settings.h"

#include <charconv>
#include <optional>
#include <string_view>
#include <sys/stat.h>

namespace {

constexpr char item_separator = ',';
constexpr char number_key_separator = '.';
constexpr std::string_view number_chars = "0123456789*#";

// The longest ring or announcement a setting may give.
constexpr line_time_ns longest_wait = 600 * sim_s;
constexpr int seconds_decimals = 3;
constexpr std::size_t longest_display = 255;
// The modem's S-registers are bytes; its command line after "AT" holds at most 255 characters.
constexpr long long largest_register = 255;
constexpr long long longest_command_line = 255;
// Counts of commands or bytes a fault waits for.
constexpr long long largest_count = 1'000'000;
// A DOS call in microseconds: from the quickest imaginable to a whole wait step.
constexpr long long quickest_dos_call_us = 1;
constexpr long long slowest_dos_call_us = 1'000;
// &K: no flow control or RTS/CTS.
constexpr std::string_view flow_none = "0";
constexpr std::string_view flow_rts_cts = "3";

std::string lower(std::string_view text) {
    std::string out;
    for (const char c : text) {
        out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    }
    return out;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

std::optional<long long> integer(std::string_view text, long long low, long long high) {
    long long value = 0;
    const char* end = text.data() + text.size();
    const auto [p, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc{} || p != end || value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

// Seconds as "4", "2.5" or "0.125".
std::optional<line_time_ns> seconds(std::string_view text) {
    const std::size_t dot = text.find('.');
    const std::string_view whole = text.substr(0, dot);
    const std::optional<long long> s = integer(whole, 0, longest_wait / sim_s);
    if (!s) {
        return std::nullopt;
    }
    line_time_ns ns = static_cast<line_time_ns>(*s) * sim_s;
    if (dot == std::string_view::npos) {
        return ns;
    }
    const std::string_view fraction = text.substr(dot + 1);
    if (fraction.empty() || fraction.size() > seconds_decimals ||
        fraction.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    line_time_ns unit = sim_s;
    for (const char d : fraction) {
        unit /= 10;
        ns += static_cast<line_time_ns>(d - '0') * unit;
    }
    if (ns > longest_wait) {
        return std::nullopt;
    }
    return ns;
}

std::optional<subscriber_kind> kind(std::string_view text) {
    const std::string word = lower(text);
    if (word == "pager") {
        return subscriber_kind::pager;
    }
    if (word == "busy") {
        return subscriber_kind::busy;
    }
    if (word == "noanswer") {
        return subscriber_kind::no_answer;
    }
    if (word == "unknown") {
        return subscriber_kind::unknown;
    }
    return std::nullopt;
}

constexpr const char* kind_hint = "pager, busy, noanswer or unknown expected";
constexpr const char* seconds_hint = "seconds expected (at most 600, up to three decimals)";

// What a bad value should have been, or nothing when the value was taken.
using hint = std::optional<std::string>;

hint range_hint(long long low, long long high) {
    return "a number from " + std::to_string(low) + " to " + std::to_string(high) + " expected";
}

template <typename T>
hint set_integer(std::string_view value, long long low, long long high, T& to) {
    const std::optional<long long> v = integer(value, low, high);
    if (!v) {
        return range_hint(low, high);
    }
    to = static_cast<T>(*v);
    return std::nullopt;
}

hint set_microseconds(std::string_view value, long long low, long long high, machine_time_ns& to) {
    const std::optional<long long> v = integer(value, low, high);
    if (!v) {
        return range_hint(low, high);
    }
    to = static_cast<machine_time_ns>(*v) * ns_per_us;
    return std::nullopt;
}

hint set_seconds(std::string_view value, line_time_ns& to) {
    const std::optional<line_time_ns> v = seconds(value);
    if (!v) {
        return seconds_hint;
    }
    to = *v;
    return std::nullopt;
}

hint set_modem_state(std::string_view value, modem_settings& modem) {
    const std::string word = lower(value);
    if (word == "on") {
        modem.powered = true;
        modem.dead_after_commands = -1;
        modem.answers_error = false;
    } else if (word == "off") {
        modem.powered = false;
    } else if (word == "dead") {
        modem.powered = true;
        modem.dead_after_commands = 0;
    } else if (word == "error") {
        modem.powered = true;
        modem.answers_error = true;
    } else {
        return "on, off, dead or error expected";
    }
    return std::nullopt;
}

// The sound files go into a directory that is there already: a mistyped name is told at once
// rather than after the run.
hint set_audio_dir(std::string_view value, std::string& to) {
    const std::string dir{value};
    struct stat st {};
    if (dir.empty() || stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return "an existing directory expected";
    }
    to = dir;
    return std::nullopt;
}

// The settings of one number: NUMBER=KIND, NUMBER.ring=, NUMBER.announce=, NUMBER.display=.
hint set_number(std::string_view key, std::string_view value, network_settings& network) {
    const std::size_t dot = key.find(number_key_separator);
    const std::string number{key.substr(0, dot)};
    number_behaviour& own = network.numbers[number];
    if (dot == std::string_view::npos) {
        const std::optional<subscriber_kind> k = kind(value);
        if (!k) {
            return kind_hint;
        }
        own.kind = k;
        return std::nullopt;
    }
    const std::string field{key.substr(dot + 1)};
    line_time_ns time = 0;
    std::size_t length = 0;
    if (field == "ring" || field == "announce") {
        if (hint bad = set_seconds(value, time)) {
            return bad;
        }
        (field == "ring" ? own.ring : own.announcement) = time;
        return std::nullopt;
    }
    if (field == "display") {
        if (hint bad = set_integer(value, 1, longest_display, length)) {
            return bad;
        }
        own.display_length = length;
        return std::nullopt;
    }
    return "a number takes busy, noanswer, unknown or pager, or .ring, .announce or .display";
}

bool is_number_key(std::string_view key) {
    const std::string_view number = key.substr(0, key.find(number_key_separator));
    return !number.empty() && number.find_first_not_of(number_chars) == std::string_view::npos;
}

// Applies one item; nothing on success, else what was wrong with it.
hint apply(std::string_view key, std::string_view value, sim_settings& s) {
    if (is_number_key(key)) {
        return set_number(key, value, s.network);
    }
    modem_settings& m = s.modem;
    subscriber& d = s.network.defaults;
    if (key == "ring") {
        return set_seconds(value, d.ring);
    }
    if (key == "announce") {
        return set_seconds(value, d.announcement);
    }
    if (key == "display") {
        return set_integer(value, 1, longest_display, d.display_length);
    }
    if (key == "numbers") {
        const std::optional<subscriber_kind> k = kind(value);
        if (!k) {
            return kind_hint;
        }
        d.kind = *k;
        return std::nullopt;
    }
    if (key == "s6") {
        return set_integer(value, 0, largest_register, m.s6_blind_wait_s);
    }
    if (key == "s7") {
        return set_integer(value, 1, largest_register, m.s7_carrier_wait_s);
    }
    if (key == "s8") {
        return set_integer(value, 0, largest_register, m.s8_comma_pause_s);
    }
    if (key == "s11") {
        return set_integer(value, 1, largest_register, m.s11_dtmf_ms);
    }
    if (key == "cmdline") {
        return set_integer(value, 1, longest_command_line, m.command_limit);
    }
    if (key == "dtr") {
        return set_integer(value, 0, 2, m.dtr_mode);
    }
    if (key == "flow") {
        if (value != flow_none && value != flow_rts_cts) {
            return "0 or 3 expected";
        }
        return set_integer(value, 0, largest_register, m.flow_mode);
    }
    if (key == "modem") {
        return set_modem_state(value, m);
    }
    if (key == "stop") {
        return set_integer(value, 0, largest_count, m.dead_after_commands);
    }
    if (key == "noise") {
        return set_integer(value, 0, largest_count, m.noise_every);
    }
    if (key == "audio") {
        return set_audio_dir(value, s.audio_dir);
    }
    if (key == "doscall") {
        return set_microseconds(value, quickest_dos_call_us, slowest_dos_call_us, s.dos_call_ns);
    }
    return "no such setting";
}

std::string message_for(std::string_view item, const std::string& why) {
    return "Bad KVDSIM setting `" + std::string{item} + "': " + why + ".\a\n";
}

} // namespace

bool read_sim_settings(const char* text, sim_settings& into, std::string& error) {
    if (text == nullptr) {
        return true;
    }
    std::string_view rest = text;
    while (!rest.empty()) {
        const std::size_t comma = rest.find(item_separator);
        const std::string_view item = trimmed(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        if (item.empty()) {
            continue;
        }
        const std::size_t eq = item.find('=');
        if (eq == std::string_view::npos) {
            error = message_for(item, "key=value expected");
            return false;
        }
        const std::string key = lower(trimmed(item.substr(0, eq)));
        const hint bad = apply(key, trimmed(item.substr(eq + 1)), into);
        if (bad) {
            error = message_for(item, *bad);
            return false;
        }
    }
    return true;
}
