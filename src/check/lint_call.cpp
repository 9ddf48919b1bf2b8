// kvd-check's warnings about one nickname's call: where its message fails to translate, what
// its pager will show, and whether its wait and the delay fit the dial, the centre and the
// keying, reckoned from the simulated modem's and centre's settings (KVDSIM), the line's
// speed and the machine's waits.
#include "check/lint_call.h"

#include "ground/run_state.h"
#include "ground/sj.h"
#include "ground/text_file.h"
#include "machine/display.h"
#include "machine/machine.h"
#include "message/translate.h"
#include "sim/pager_display.h"
#include "sim/phone_network.h"
#include "sim/sim_settings.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string_view>

namespace {

constexpr const char* config_name = "kvd.cfg";

std::string quoted(std::string_view s) {
    std::string q(1, '"');
    q.append(s).push_back('"');
    return q;
}

// The simulated world's settings, as the dry run takes them; the defaults when KVDSIM is bad
// (the run stops on it at start-up).
const sim_settings& world() {
    static const sim_settings settings = [] {
        sim_settings s;
        std::string error;
        if (!read_sim_settings(std::getenv("KVDSIM"), s, error)) {
            s = sim_settings{};
        }
        return s;
    }();
    return settings;
}

// ---- time

// The program's line: 1200 bit/s, a start bit, 8 data bits, a stop bit.
constexpr double line_byte_s = 10.0 / 1200.0;
// The pause after every command (wait_ms (1000)): whole scan lines, one second exactly.
constexpr double command_pause_s = 1.0;
constexpr double pulse_s = 0.1;
constexpr double pulse_gap_s = 0.7;
constexpr int pulses_for_zero = 10;
constexpr double ns_per_s = 1e9;
constexpr double ms_per_s = 1e3;

// One second of a call's wait, as the machine's display flags give it (wait_second_at).
double wait_second_s() {
    const machine_settings m{};
    const std::uint32_t rate =
        display_rate_from_flags(m.bios_0459, m.bios_0501, m.bios_053c, m.bios_054c);
    return static_cast<double>(wait_second_at(rate)) / ns_per_s;
}

bool is_tone_key(char c) {
    return is_digit_byte(static_cast<unsigned char>(c)) || c == '*' || c == '#' ||
           (c >= 'A' && c <= 'D') || (c >= 'a' && c <= 'd');
}

// How long the modem takes to dial `digits` by `method`.
double dial_s(std::string_view digits, bool pulse) {
    const modem_settings& m = world().modem;
    const double tone = m.s11_dtmf_ms / ms_per_s;
    double t = 0;
    for (const char c : digits) {
        if (c == ',') {
            t += m.s8_comma_pause_s;
        } else if (!pulse && is_tone_key(c)) {
            t += 2 * tone;
        } else if (pulse && is_digit_byte(static_cast<unsigned char>(c))) {
            const int pulses = c == '0' ? pulses_for_zero : c - '0';
            t += pulses * pulse_s + pulse_gap_s;
        }
    }
    return t;
}

std::size_t tone_count(std::string_view digits) {
    std::size_t n = 0;
    for (const char c : digits) {
        n += is_tone_key(c) ? 1 : 0;
    }
    return n;
}

std::string seconds(double s) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f", s);
    return buffer;
}

std::string keyed_digits() {
    return std::string(rs.header) + rs.translated + rs.footer;
}

std::string message_command() {
    return "atdt" + keyed_digits() + ";\r";
}

// The seconds from the dial command going out until the centre takes digits.
double centre_ready_s(const subscriber& centre) {
    const std::string dial = std::string("atd") + rs.dial_type + rs.pager_number + ";\r";
    const bool pulse = std::strcmp(rs.dial_type, "p") == 0;
    return static_cast<double>(dial.size()) * line_byte_s + world().modem.s6_blind_wait_s +
           dial_s(rs.pager_number, pulse) +
           static_cast<double>(centre.ring + centre.announcement) / ns_per_s;
}

// The digits the centre hands the pager: up to the "##" that closes the message.
std::string accepted_digits() {
    const std::string keyed = keyed_digits();
    return keyed.substr(0, keyed.find("##"));
}

int delay_line() {
    // The delay line that counts is the last one of kvd.cfg; kvd-check names it.
    int found = 0;
    char into[line_capacity];
    std::FILE* f = lint_open(config_name, into);
    if (f == nullptr) {
        return 0;
    }
    char line[line_capacity];
    for (int n = 1; text_read_line(line, line_read_limit, f) != nullptr; ++n) {
        if (ncasecmp_blind(line, "delay", std::strlen("delay")) == 0) {
            found = n;
        }
    }
    text_close(f);
    return found;
}

// The seconds from the message command's first byte until its first tone: the command's
// bytes up to its CR, after which the modem keys at once.
double first_key_after_s() {
    return static_cast<double>(message_command().size()) * line_byte_s;
}

// How long before the centre listens a tone may start and still be heard: the network hears
// a tone of which at least shortest_heard_tone sounds while it listens.
double heard_lead_s() {
    const double tone = world().modem.s11_dtmf_ms / ms_per_s;
    return tone - static_cast<double>(shortest_heard_tone) / ns_per_s;
}

std::map<std::string, std::string> numbers_seen;

} // namespace

int lint_wait_needed() {
    const subscriber centre = world().network.at(rs.pager_number);
    const double needed =
        (centre_ready_s(centre) - heard_lead_s() - command_pause_s - first_key_after_s()) /
        wait_second_s();
    return needed <= 0 ? 0 : static_cast<int>(std::ceil(needed));
}

void lint_translation(int i, const message_source& from) {
    const translate_stop stop = last_translate_stop();
    const std::string dict = rs.loaded_dict[0] != '\0' ? rs.loaded_dict : "";
    const char* at = rs.message + stop.offset;
    // The place counts characters, as the user sees the message.
    const std::string head(rs.message, stop.offset);
    const unsigned place = sj_length(head.c_str()) + 1;
    std::string what;
    std::string fix;
    if (stop.too_long) {
        what = "the digits would be more than 127 at character " + std::to_string(place);
        fix = "shorten the message";
    } else if (stop.word) {
        std::string word;
        for (const char* p = at + 1; *p != '\0' && std::strchr(" \t", *p) == nullptr;
             p = sj_advance(p, 1)) {
            word.append(p, sj_advance(p, 1) - p);
        }
        what = word.empty() ? "the blank at character " + std::to_string(place) +
                                  " ends the message, and a blank looks up the word after it"
                            : "the word " + quoted(word) + " after the blank at character " +
                                  std::to_string(place) + " has no whole-word entry in " + dict +
                                  " (a blank makes the next word be looked up whole)";
        fix = word.empty() ? "remove the blank at the end"
                           : "add " + word + "=DIGITS to " + dict +
                                 ", or write the message without the blank before " + word;
    } else {
        const std::string ch(at, sj_advance(at, 1) - at);
        if (dict.empty()) {
            what = "character " + std::to_string(place) + " " + quoted(ch) +
                   " cannot be keyed without a dictionary (only 0-9, * and #)";
            fix = "name a dictionary in the second field of names.kvd";
        } else {
            what = "character " + std::to_string(place) + " " + quoted(ch) + " has no entry in " +
                   dict;
            fix = "add " + ch + "=DIGITS to " + dict;
        }
    }
    lint_report({from.file, from.line, rs.group_names[i - 1],
                 "\"Message can't translate.\": " + what +
                     "; the pager is called with only the header and footer",
                 fix});
}

void lint_page(int i, const message_source& from) {
    const std::string nickname = rs.group_names[i - 1];
    const subscriber centre = world().network.at(rs.pager_number);
    if (centre.kind != subscriber_kind::pager) {
        return;
    }
    auto warn = [&](const std::string& file, int line, const std::string& what,
                    const std::string& fix) {
        lint_report({file, line, nickname, what, fix});
    };
    const std::string accepted = accepted_digits();
    const pager_page page = pager_show(accepted, centre.display_length);
    // A free-word header before digits written without a dictionary: the digits are read
    // two by two as characters.
    const bool no_dictionary = rs.dict_keys[0] == nullptr;
    if (page.free_word && no_dictionary && rs.translated[0] != '\0') {
        bool readable = false;
        for (const char c : page.shown) {
            readable = readable || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z');
        }
        if (!readable) {
            std::string codes;
            for (const char* p = rs.translated; *p != '\0'; ++p) {
                codes += free_word_code(*p).value_or(std::string(1, *p));
            }
            warn(from.file, from.line,
                 "header " + quoted(rs.header) +
                     " in kvd.cfg makes every page free-word: the "
                     "digits " +
                     quoted(rs.translated) + " show as " + quoted(page.shown),
                 "write the digits in free-word codes (" + std::string(rs.translated) + " is " +
                     codes + "), or leave the header out for numeric pagers");
        }
    }
    if (!page.cut.empty()) {
        warn(from.file, from.line,
             "the pager shows " + quoted(page.shown) + ": " + quoted(page.cut) +
                 " does not fit its display",
             "shorten the message to " + std::to_string(centre.display_length) +
                 " characters (KVDSIM=display=N tells the dry run a larger display)");
    }
}

void lint_call(int i) {
    const std::string nickname = rs.group_names[i - 1];
    const subscriber centre = world().network.at(rs.pager_number);
    auto warn = [&](const std::string& file, int line, const std::string& what,
                    const std::string& fix) {
        lint_report({file, line, nickname, what, fix});
    };

    // The same number as an earlier nickname: a note, since one pager may be meant for both.
    const auto [seen, fresh] = numbers_seen.emplace(rs.pager_number, nickname);
    if (!fresh && seen->second != nickname) {
        lint_note({"names.kvd", lint_entry_line(), nickname,
                   "the number " + std::string(rs.pager_number) + " is " + seen->second +
                       "'s too: both pages go to one pager; if that is not meant, check the "
                       "number of " +
                       nickname + " and of " + seen->second,
                   ""});
    }
    if (centre.kind != subscriber_kind::pager) {
        return;
    }
    const int needed = lint_wait_needed();
    if (rs.wait_s < needed) {
        const double early = centre_ready_s(centre) - command_pause_s -
                             rs.wait_s * wait_second_s() - first_key_after_s();
        const std::string mended = lint_entry_with_wait(needed);
        warn("names.kvd", lint_entry_line(),
             "a wait of " + std::to_string(rs.wait_s) +
                 " s is too short: the centre takes "
                 "digits " +
                 seconds(centre_ready_s(centre)) +
                 " s after the dial command, and "
                 "the message is keyed " +
                 seconds(early) + " s before that (its head is lost" +
                 (rs.wait_s <= 0 ? ", or the dial aborted" : "") + ")",
             "a wait of at least " + std::to_string(needed) + " s: " + mended);
    }

    // The hang-up command's first byte stops the keying when it reaches the modem; the last
    // tone is heard when shortest_heard_tone of it has sounded by then.
    const double tone = world().modem.s11_dtmf_ms / ms_per_s;
    const std::size_t tones = tone_count(keyed_digits());
    if (tones > 0) {
        const double keying = first_key_after_s() + dial_s(keyed_digits(), false) - tone;
        const double heard_by = keying - heard_lead_s();
        const double window = command_pause_s + rs.delay_s * wait_second_s() + line_byte_s;
        if (heard_by > window) {
            const int delay = static_cast<int>(
                std::ceil((heard_by - command_pause_s - line_byte_s) / wait_second_s()));
            warn(config_name, delay_line(),
                 "keying " + std::to_string(tones) + " tones takes " + seconds(keying) +
                     " s, but the run hangs up " + seconds(window) +
                     " s after the message command (delay " + std::to_string(rs.delay_s) +
                     " s): the tail of the message is lost",
                 "delay=" + std::to_string(delay) + " in kvd.cfg, or a shorter message");
        }
    }
}
