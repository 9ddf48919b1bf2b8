// The fixes of the account, in whole seconds as the files count them: the wait that gets a
// message keyed once the centre takes digits (from the network's own hint, or for a dial the
// message command cut off, from how long the dial and the centre would have taken), the delay
// that keys a message whole, the modem's tone length the centre hears, the message the display
// holds, and the line a nickname missing from names.kvd needs.
#include "account/account_fix.h"

#include "sim/dial_string.h"
#include "sim/pager_display.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace {

// A delay of 5 or less counts as 5.
constexpr int least_delay_s = 5;
// The digits that close a message at the centre: it takes nothing after them.
constexpr std::string_view message_close = "##";
// The program's line: 1200 bit/s, ten bits a character.
constexpr line_time_ns char_time = 10 * sim_s / 1200;
// The message command around its digits, as the program writes it: "atdt" before them, the
// ";" and the CR after.
constexpr std::size_t message_command_frame = std::string_view("atdt;\r").size();
// Any tone of this length has as long a gap after it, which is longer than the shortest gap
// the receivers hear.
constexpr int least_tone_ms =
    static_cast<int>(std::max(shortest_heard_tone, shortest_heard_gap) / sim_ms);

int whole_seconds(line_time_ns span, line_time_ns second) {
    const line_time_ns unit = second != 0 ? second : sim_s;
    return static_cast<int>((span + unit - 1) / unit);
}

void add_fix(nickname_account& n, const std::string& fix) {
    if (!n.fix.empty()) {
        n.fix += "; ";
    }
    n.fix += fix;
}

void need(nickname_account& n, run_setting setting, int value) {
    for (setting_need& s : n.needs) {
        if (s.setting == setting) {
            s.value = std::max(s.value, value);
            return;
        }
    }
    n.needs.push_back({setting, value});
}

const call_event* first_event(const call_report& c, call_event_kind kind) {
    const auto e = std::find_if(c.events.begin(), c.events.end(),
                                [kind](const call_event& ev) { return ev.kind == kind; });
    return e != c.events.end() ? &*e : nullptr;
}

// The dial string of the nickname's dial command: what follows its D, without the ";".
std::string dial_string_of(const nickname_account& n) {
    for (const command_answer& a : n.answers) {
        if (a.role != command_role::dial) {
            continue;
        }
        std::string lower;
        for (const char c : a.command) {
            lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        }
        const std::size_t d = lower.find('d');
        if (d == std::string::npos) {
            return {};
        }
        const std::size_t end = a.command.find(';', d);
        return a.command.substr(d + 1, end == std::string::npos ? end : end - d - 1);
    }
    return {};
}

// How many seconds later a first tone that ended at `tone_end` must come to be heard by a
// centre ready at `ready`: the receivers hear a tone that sounds 50 ms from then on.
int seconds_to_be_heard(line_time_ns tone_end, line_time_ns ready, line_time_ns second) {
    const line_time_ns heard_end = ready + shortest_heard_tone;
    return tone_end >= heard_end ? 0 : whole_seconds(heard_end - tone_end, second);
}

} // namespace

int early_seconds(const call_report& c, const page_loss& loss, line_time_ns second) {
    const call_event* ready = first_event(c, call_event_kind::centre_ready);
    const call_event* first = nullptr;
    for (const call_event& e : c.events) {
        if (e.kind == call_event_kind::tone_lost && e.reason == loss_reason::before_ready &&
            (first == nullptr || e.at < first->at)) {
            first = &e;
        }
    }
    if (ready == nullptr || first == nullptr) {
        return static_cast<int>(loss.seconds_short);
    }
    return seconds_to_be_heard(first->at + first->length, ready->at, second);
}

namespace {

// The seconds of the wait a dial lacked that the message command cut off: the message's first
// tone would have begun at the command's CR (its first character was the abort), and the
// centre would have taken digits after the modem's blind wait S6, the rest of the dial at its
// pace, the ring and the announcement.
int cut_dial_seconds(const nickname_account& n, const call_report& c, const account_world& w) {
    const call_event* up = first_event(c, call_event_kind::off_hook);
    const call_event* cut = first_event(c, call_event_kind::dial_aborted);
    const std::string dial = dial_string_of(n);
    if (up == nullptr || cut == nullptr || dial.empty()) {
        return 0;
    }
    const modem_settings& m = w.modem;
    const line_time_ns dialled =
        up->at + static_cast<line_time_ns>(m.s6_blind_wait_s) * sim_s +
        dial_string_time(dial, dial_method::tone, m.s11_dtmf_ms, m.s8_comma_pause_s);
    const subscriber callee = w.network.at(dialled_digits_of(dial));
    const line_time_ns ready = dialled + callee.ring + callee.announcement;
    const line_time_ns keyed = cut->at + (n.built.size() + message_command_frame - 1) * char_time;
    const line_time_ns tone = static_cast<line_time_ns>(m.s11_dtmf_ms) * sim_ms;
    return seconds_to_be_heard(keyed + tone, ready, w.network.wait_second);
}

// Whether the page as built, taken whole, would still not fit a display of `cells`: only
// then is a shorter message the fix (a page whose header was lost reads as numbers, and is
// cut for that alone).
bool built_page_cut(const nickname_account& n, std::size_t cells) {
    const std::string taken = n.built.substr(0, n.built.find(message_close));
    return !pager_show(taken, cells).cut.empty();
}

// The wait the nickname's calls lacked, in whole seconds; 0 when none.
int wait_lacked(const nickname_account& n, const account_world& w) {
    int more = 0;
    for (const call_report& c : n.calls) {
        for (const page_loss& loss : c.losses) {
            if (loss.reason == loss_reason::before_ready) {
                more = std::max(more, early_seconds(c, loss, w.network.wait_second));
            }
        }
        if (c.not_paged == loss_reason::dial_aborted) {
            more = std::max(more, cut_dial_seconds(n, c, w));
        }
    }
    return more;
}

bool tones_unheard(const call_report& c) {
    const bool message = std::any_of(c.losses.begin(), c.losses.end(), [](const page_loss& l) {
        return l.reason == loss_reason::tone_too_short || l.reason == loss_reason::gap_too_short;
    });
    return message || c.not_paged == loss_reason::number_not_heard;
}

// What the settings of the whole run must give: a delay that keys the message whole, tones
// the centre hears.
void find_needs(nickname_account& n) {
    for (const call_report& c : n.calls) {
        for (const page_loss& loss : c.losses) {
            if (loss.reason == loss_reason::cut_by_hang_up && loss.seconds_short != 0 &&
                n.delay_s >= 0) {
                need(n, run_setting::delay,
                     std::max(least_delay_s, n.delay_s) + static_cast<int>(loss.seconds_short));
            }
        }
        if (tones_unheard(c)) {
            need(n, run_setting::tone_length, least_tone_ms);
        }
    }
}

// The display of the nickname's pager: as the network told it of a page, or as the world
// gives its number.
std::size_t display_cells(const nickname_account& n, const account_world& w) {
    for (const call_report& c : n.calls) {
        if (c.received) {
            return c.page.cells;
        }
    }
    return w.network.at(dialled_digits_of(n.number)).display_length;
}

bool cut_on_display(const nickname_account& n) {
    return std::any_of(n.calls.begin(), n.calls.end(),
                       [](const call_report& c) { return c.received && !c.page.cut.empty(); });
}

// A nickname the console says is not in names.kvd, or has no number there.
void fix_not_called(nickname_account& n) {
    if (n.reason == "Nickname \"" + n.nickname + "\" not defined" && n.directory_stopped_at != 0) {
        // The line may be there: the read stopped before it, and adding it would not help.
        add_fix(n, "line " + std::to_string(n.directory_stopped_at) +
                       " of names.kvd without its character that has no Shift-JIS form (named "
                       "on standard error): names.kvd reads as broken from there");
    } else if (n.reason == "Nickname \"" + n.nickname + "\" not defined") {
        add_fix(n, "add " + n.nickname + ",DICTIONARY,NUMBER,WAIT,MESSAGE to names.kvd");
    } else if (n.reason == "Bell number not defined") {
        add_fix(n, "a pager number in the third field of " + n.nickname + "'s line in names.kvd");
    }
}

// A loss that a change of the files may mend: not a break, a lost line, or a message lost
// before the call (whose own error line names what to mend).
bool mendable(const nickname_account& n) {
    const bool lost = n.result == outcome::paged_part_lost || n.result == outcome::not_paged;
    return lost && !n.reason.starts_with(words_broken_off) && n.reason != words_line_lost;
}

} // namespace

void find_fixes(nickname_account& n, const account_world& world) {
    n.fix.clear();
    n.needs.clear();
    if (n.result == outcome::not_called) {
        fix_not_called(n);
        return;
    }
    if (!mendable(n)) {
        return;
    }
    const int more = wait_lacked(n, world);
    if (more != 0 && n.wait_s >= 0) {
        add_fix(n, "wait " + std::to_string(n.wait_s + more) + " in names.kvd");
    }
    find_needs(n);
    // The display cuts this page, or would cut the whole page the other fixes get through.
    const bool other_fixes = !n.fix.empty() || !n.needs.empty();
    const std::size_t cells = display_cells(n, world);
    if ((cut_on_display(n) || other_fixes) && built_page_cut(n, cells)) {
        add_fix(n, "a message of at most " + std::to_string(cells) + " display characters");
    }
}

std::vector<run_fix> run_fixes_of(const std::vector<nickname_account>& nicknames) {
    std::vector<run_fix> fixes;
    for (const run_setting setting : {run_setting::delay, run_setting::tone_length}) {
        run_fix fix;
        fix.setting = setting;
        for (std::size_t k = 0; k < nicknames.size(); ++k) {
            for (const setting_need& s : nicknames[k].needs) {
                if (s.setting == setting) {
                    fix.value = std::max(fix.value, s.value);
                    fix.nicknames.push_back(k);
                }
            }
        }
        if (!fix.nicknames.empty()) {
            fix.text = run_fix_text(setting, fix.value);
            fixes.push_back(std::move(fix));
        }
    }
    return fixes;
}

std::string run_fix_text(run_setting setting, int value) {
    const std::string v = std::to_string(value);
    switch (setting) {
    case run_setting::delay:
        return "delay=" + v + " in kvd.cfg";
    case run_setting::tone_length:
        // kvd.cfg's init cannot hold the "=" of an S-register: the modem keeps it itself.
        return "s11=" + v + " in KVDSIM; on a real modem ATS11=" + v + "&W once";
    }
    return {};
}
