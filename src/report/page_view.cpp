// The page's model from the account of the run: per nickname the calls' events laid out on one
// time axis (the line's spans, the tones heard and lost, the program's commands, waits and
// delays), the pager's display of its last page, and each time hint where it applies.
#include "account/account.h"
#include "account/account_words.h"
#include "compose/line_select.h"
#include "line/outside_line.h"
#include "line/sip_settings.h"
#include "report/page.h"
#include "report/report_lines.h"
#include "report/summary.h"

#include <algorithm>
#include <array>

namespace {

// Room after the last event, so that the hang-up is not on the axis' edge.
constexpr line_time_ns axis_tail = sim_s / 2;

std::vector<call_event> in_time_order(const std::vector<call_event>& events) {
    std::vector<call_event> sorted = events;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const call_event& a, const call_event& b) { return a.at < b.at; });
    return sorted;
}

// The end of a span that lasts until `kinds` or the call's end.
line_time_ns end_of(const std::vector<call_event>& events, line_time_ns from,
                    std::initializer_list<call_event_kind> kinds) {
    line_time_ns last = from;
    for (const call_event& e : events) {
        if (e.at < from) {
            continue;
        }
        last = std::max(last, e.at);
        if (std::find(kinds.begin(), kinds.end(), e.kind) != kinds.end()) {
            return e.at;
        }
    }
    return last;
}

void add_call_events(const call_report& call, page_nickname& p) {
    const std::vector<call_event> events = in_time_order(call.events);
    std::optional<line_time_ns> off_hook;
    for (const call_event& e : events) {
        switch (e.kind) {
        case call_event_kind::off_hook:
            off_hook = e.at;
            p.spans.push_back({span_kind::off_hook, e.at,
                               end_of(events, e.at, {call_event_kind::on_hook}), "off hook"});
            break;
        case call_event_kind::dialled: {
            const line_time_ns first_digit = e.at - std::min(e.length, e.at);
            if (off_hook && *off_hook < first_digit) {
                p.spans.push_back({span_kind::blind_wait, *off_hook, first_digit, "dial wait"});
            }
            p.spans.push_back({span_kind::dialling, first_digit, e.at, e.text});
            break;
        }
        case call_event_kind::ringing:
            p.spans.push_back(
                {span_kind::ringing, e.at,
                 end_of(events, e.at, {call_event_kind::centre_answered, call_event_kind::on_hook}),
                 "ringing"});
            break;
        case call_event_kind::centre_answered:
            p.spans.push_back(
                {span_kind::announcement, e.at,
                 end_of(events, e.at, {call_event_kind::centre_ready, call_event_kind::on_hook}),
                 "announcement"});
            break;
        case call_event_kind::refused:
            p.spans.push_back({span_kind::refused, e.at,
                               end_of(events, e.at, {call_event_kind::on_hook}),
                               e.reason ? loss_text(*e.reason) : "refused"});
            break;
        case call_event_kind::centre_ready:
            p.marks.push_back({mark_kind::ready, e.at, 0, 0, "ready", ""});
            break;
        case call_event_kind::tone_heard:
            p.marks.push_back({mark_kind::tone_heard, e.at, e.length, e.digit, "", ""});
            break;
        case call_event_kind::tone_lost:
            p.marks.push_back({mark_kind::tone_lost, e.at, e.length, e.digit, "",
                               e.reason ? loss_text(*e.reason) : "lost"});
            break;
        case call_event_kind::message_closed:
            p.marks.push_back({mark_kind::closed, e.at, 0, 0, "##", ""});
            break;
        case call_event_kind::dial_aborted:
            p.marks.push_back(
                {mark_kind::console, e.at, 0, 0, "dial aborted, not keyed \"" + e.text + "\"", ""});
            break;
        case call_event_kind::dial_refused:
            p.marks.push_back(
                {mark_kind::console, e.at, 0, 0, loss_text(loss_reason::modem_refused), ""});
            break;
        case call_event_kind::line_noise:
            p.marks.push_back({mark_kind::noise, e.at, 0, 0, "line noise: " + e.text, ""});
            break;
        case call_event_kind::on_hook:
            break;
        }
    }
}

// Where a time hint applies: a page keyed too early where the centre became ready, a page
// cut by the hang-up where the line went down.
line_time_ns hint_place(const call_report& call, loss_reason reason) {
    const call_event_kind at = reason == loss_reason::before_ready ? call_event_kind::centre_ready
                                                                   : call_event_kind::on_hook;
    for (const call_event& e : call.events) {
        if (e.kind == at) {
            return e.at;
        }
    }
    return call.events.empty() ? 0 : call.events.back().at;
}

// The report's lines of a call, without its number: every loss, and why nothing was paged.
void add_losses_and_hints(const call_report& call, page_nickname& p) {
    std::vector<std::string> lines = call_lines(call, "");
    const std::string lead = call.number.empty() ? "" : call.number + " ";
    for (std::string& line : lines) {
        if (line.rfind(lead, 0) == 0) {
            line.erase(0, lead.size());
        }
    }
    const std::size_t first_loss = call.received ? 1 : 0;
    for (std::size_t i = first_loss; i < lines.size(); ++i) {
        p.losses.push_back(lines[i]);
    }
    for (std::size_t k = 0; k < call.losses.size() && first_loss + k < lines.size(); ++k) {
        const page_loss& loss = call.losses[k];
        if (loss.short_by == 0) {
            continue;
        }
        // The line's words after "lost ...: ".
        const std::string& line = lines[first_loss + k];
        const std::size_t colon = line.find(": ");
        p.hints.push_back({hint_place(call, loss.reason),
                           colon == std::string::npos ? line : line.substr(colon + 2)});
    }
}

void add_program(const nickname_account& n, page_nickname& p) {
    for (const command_answer& a : n.answers) {
        std::string answer = a.answer;
        if (answer.empty()) {
            answer = a.code == result_code::none ? "no answer" : result_code_name(a.code);
        }
        p.marks.push_back({mark_kind::command, a.at, 0, 0, a.command, answer});
    }
    for (const timeline_entry& e : n.timeline) {
        switch (e.kind) {
        case timeline_kind::wait:
            p.spans.push_back({span_kind::wait, e.at, e.until,
                               n.wait_s >= 0 ? "wait " + std::to_string(n.wait_s) + " s" : "wait"});
            break;
        case timeline_kind::delay:
            p.spans.push_back(
                {span_kind::delay, e.at, e.until,
                 n.delay_s >= 0 ? "delay " + std::to_string(n.delay_s) + " s" : "delay"});
            break;
        case timeline_kind::console:
            p.marks.push_back({mark_kind::console, e.at, 0, 0, e.text, ""});
            break;
        case timeline_kind::line_lost:
            p.marks.push_back({mark_kind::line_lost, e.at, 0, 0, e.text, ""});
            break;
        case timeline_kind::command:
        case timeline_kind::answer:
        case timeline_kind::network:
            break;
        }
    }
}

// A hang-up command that arrived while the modem was still keying the message broke the dial
// off and was itself dropped: the modem took no hang-up, so the account has no delay. The
// delay is drawn to the moment the hang-up arrived, the abort.
void add_delay_cut_short(const nickname_account& n, page_nickname& p) {
    const bool has_delay = std::any_of(p.spans.begin(), p.spans.end(), [](const page_span& s) {
        return s.kind == span_kind::delay;
    });
    const auto message =
        std::find_if(n.answers.begin(), n.answers.end(),
                     [](const command_answer& a) { return a.role == command_role::message; });
    if (has_delay || message == n.answers.end()) {
        return;
    }
    for (const call_report& call : n.calls) {
        for (const call_event& e : call.events) {
            if (e.kind == call_event_kind::dial_aborted && e.at > message->at) {
                p.spans.push_back(
                    {span_kind::delay, message->at, e.at,
                     n.delay_s >= 0 ? "delay " + std::to_string(n.delay_s) + " s" : "delay"});
                return;
            }
        }
    }
}

page_display display_of(const nickname_account& n, bool real_line) {
    page_display d;
    if (real_line) {
        d.confirmed = false;
        d.keyed = n.built;
        return d;
    }
    d.cells = default_display_length;
    for (const call_report& call : n.calls) {
        d.cells = call.page.cells;
        if (call.received) {
            d.shown = call.page.shown;
            d.cut = call.page.cut;
        }
    }
    return d;
}

// The nickname's own fix and each fix of the whole run that mends it, said as such.
std::string fix_of(const run_account& account, std::size_t k) {
    std::string fix = account.nicknames[k].fix;
    for (const run_fix& f : account.run_fixes) {
        if (std::find(f.nicknames.begin(), f.nicknames.end(), k) == f.nicknames.end()) {
            continue;
        }
        fix += (fix.empty() ? "" : "; ") + f.text + " (for the whole run)";
    }
    return fix;
}

// The axis: from the nickname's turn to its last event.
void set_axis(const nickname_account& n, page_nickname& p) {
    p.from = n.started;
    line_time_ns last = n.started;
    for (const page_span& s : p.spans) {
        last = std::max(last, s.until);
    }
    for (const page_mark& m : p.marks) {
        last = std::max(last, m.at + m.length);
    }
    for (const timeline_entry& e : n.timeline) {
        last = std::max({last, e.at, e.until});
    }
    p.until = last > n.started ? last + axis_tail : n.started;
}

// How badly a nickname needs attention, the worst 0; not_needed for one paged whole (a
// page keyed on a real line that the service does not confirm is no loss).
constexpr int not_needed = -1;
int attention_rank(outcome o) {
    switch (o) {
    case outcome::not_called:
    case outcome::not_paged:
        return 0;
    case outcome::probably_not_paged:
        return 1;
    case outcome::paged_part_lost:
    case outcome::paged_message_lost:
        return 2;
    case outcome::paged:
    case outcome::keyed_not_confirmed:
        break;
    }
    return not_needed;
}

bool mended_by_run_fix(const run_account& account, std::size_t k) {
    return std::any_of(account.run_fixes.begin(), account.run_fixes.end(), [k](const run_fix& f) {
        return std::find(f.nicknames.begin(), f.nicknames.end(), k) != f.nicknames.end();
    });
}

void add_attention(const run_account& account, page_run& run) {
    constexpr int ranks = 3;
    for (int rank = 0; rank < ranks; ++rank) {
        for (std::size_t k = 0; k < account.nicknames.size(); ++k) {
            const nickname_account& n = account.nicknames[k];
            if (attention_rank(n.result) == rank) {
                run.attention.push_back({k, n.fix, mended_by_run_fix(account, k)});
            }
        }
    }
    for (const run_fix& f : account.run_fixes) {
        run.run_fixes.push_back({run_fix_line(f, account), f.nicknames});
    }
}

void add_totals(const run_totals& totals, page_run& run) {
    run.nickname_count = totals.nicknames;
    for (std::size_t k = 0; k < outcome_count; ++k) {
        if (totals.by_outcome[k] != 0) {
            run.totals.push_back({totals.by_outcome[k], outcome_name(static_cast<outcome>(k))});
        }
    }
}

// A SIP line by what the run dials through: the account at the server, and the transport
// when it is not the default; never the password, which KVDSIPAUTH holds apart.
std::string sip_line_name(const char* kvdline) {
    sip_settings sip;
    std::string error;
    if (!parse_sip_line(kvdline, sip, error)) {
        return "SIP";
    }
    std::string name = std::string{"SIP "} + sip_line_prefix;
    if (!sip.user.empty()) {
        name += sip.user + "@";
    }
    name += sip.host;
    if (sip.port != 0) {
        name += ":" + std::to_string(sip.port);
    }
    if (sip.transport != sip_transport::udp) {
        name += std::string{";transport="} + sip_transport_name(sip.transport);
    }
    return name;
}

} // namespace

std::string page_line_name(const char* kvdline) {
    line_kind kind = line_kind::simulated_modem;
    if (!parse_line_kind(kvdline, kind)) {
        return "unknown";
    }
    if (kind == line_kind::simulated_modem) {
        return "simulated";
    }
    if (kind == line_kind::sip) {
        return sip_line_name(kvdline);
    }
    outside_kind outside = outside_kind::serial_device;
    if (parse_outside_line(kvdline, outside) && outside == outside_kind::tcp) {
        return std::string{"TCP "} + (kvdline + sizeof tcp_line_prefix - 1);
    }
    return std::string{"serial device "} + kvdline;
}

std::string page_time_text(std::time_t at) {
    std::tm local{};
    if (localtime_r(&at, &local) == nullptr) {
        return "";
    }
    std::array<char, 64> text{};
    const std::size_t n = std::strftime(text.data(), text.size(), "%Y-%m-%d %H:%M %z", &local);
    return std::string(text.data(), n);
}

page_run page_of(const run_account& account) {
    page_run run;
    run.title = "the run";
    run.real_line = account.real_line;
    add_totals(account.totals, run);
    add_attention(account, run);
    for (std::size_t k = 0; k < account.nicknames.size(); ++k) {
        const nickname_account& n = account.nicknames[k];
        page_nickname p;
        p.index = n.index;
        p.nickname = n.nickname;
        p.number = n.number;
        p.outcome = outcome_name(n.result);
        p.shown = n.shown;
        p.reason = n.reason;
        p.fix = fix_of(account, k);
        p.display = display_of(n, account.real_line);
        add_program(n, p);
        for (const call_report& call : n.calls) {
            add_call_events(call, p);
            add_losses_and_hints(call, p);
        }
        add_delay_cut_short(n, p);
        std::stable_sort(p.marks.begin(), p.marks.end(),
                         [](const page_mark& a, const page_mark& b) { return a.at < b.at; });
        set_axis(n, p);
        run.nicknames.push_back(std::move(p));
    }
    return run;
}
