// The account of a run: attributing what the network, the line and the console tell to the
// nickname it belongs to, and deciding each nickname's outcome at the end.
#include "account/account.h"

#include "account/account_fix.h"
#include "account/account_words.h"
#include "ground/run_state.h"
#include "platform/data_charset.h"
#include "sim/dial_string.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <utility>

namespace {

run_account acc;
account_world world;
// The nickname the loop is on (index into acc.nicknames); none before the loop.
std::optional<std::size_t> current;
// The nickname whose call is still up in the simulated network.
std::optional<std::size_t> open_call;
// The nickname during which the outside line was lost.
std::optional<std::size_t> lost_in;
// The line's own console message about the loss comes next.
bool loss_message_due = false;

constexpr std::string_view break_mark = "Bell call break @";
constexpr std::string_view undefined_mark = "Nickname \"";
constexpr std::string_view error_end = "\a\n";

char lower(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// The command's letters after "AT", lower case.
std::string command_body(std::string_view command) {
    std::string body;
    for (const char c : command) {
        body.push_back(lower(c));
    }
    if (body.starts_with("at")) {
        body.erase(0, 2);
    }
    return body;
}

command_role role_of(const nickname_account& n, std::string_view command) {
    if (command_body(command).starts_with('h')) {
        return command_role::hang_up;
    }
    std::size_t before = 0;
    for (const command_answer& a : n.answers) {
        before += a.role != command_role::hang_up ? 1 : 0;
    }
    switch (before) {
    case 0:
        return command_role::init;
    case 1:
        return command_role::dial;
    default:
        return command_role::message;
    }
}

// What the program built for the nickname it now calls: read when its first command goes out,
// after lookup and translation.
void take_built(nickname_account& n) {
    if (n.took_built || rs.pager_number == nullptr) {
        return;
    }
    n.took_built = true;
    n.number = rs.pager_number;
    n.wait_s = rs.wait_s;
    n.delay_s = rs.delay_s;
    n.translated = rs.translated;
    n.built = std::string(rs.header) + rs.translated + rs.footer;
}

timeline_entry entry(timeline_kind kind, line_time_ns t) {
    timeline_entry e;
    e.kind = kind;
    e.at = t;
    return e;
}

nickname_account* now_on() {
    return current ? &acc.nicknames[*current] : nullptr;
}

void add_entry(std::size_t n, timeline_entry e) {
    acc.nicknames[n].timeline.push_back(std::move(e));
}

// A console error line as the account quotes it: without line breaks, bell and final stop.
std::string console_reason(std::string_view text) {
    std::string s;
    for (const char c : text) {
        if (c != '\n' && c != '\r' && c != '\a') {
            s.push_back(c);
        }
    }
    if (s.ends_with('.')) {
        s.pop_back();
    }
    return s;
}

} // namespace

const run_account& the_account() {
    return acc;
}

void account_reset(const account_world& w) {
    acc = run_account{};
    world = w;
    current.reset();
    open_call.reset();
    lost_in.reset();
    loss_message_due = false;
}

void account_nickname(int i, line_time_ns t, bool real_line) {
    if (!acc.started) {
        acc.started = true;
        acc.real_line = real_line;
        for (int k = 0; k < rs.group_count && rs.group_names[k] != nullptr; ++k) {
            nickname_account n;
            n.index = k + 1;
            n.nickname = rs.group_names[k];
            acc.nicknames.push_back(std::move(n));
        }
    }
    if (i < 1 || static_cast<std::size_t>(i) > acc.nicknames.size()) {
        return;
    }
    current = static_cast<std::size_t>(i - 1);
    nickname_account& n = acc.nicknames[*current];
    n.reached = true;
    n.started = t;
}

namespace {

// A console error line on the nickname's timeline, at the last moment it knows of.
void add_console_entry(nickname_account& n, std::string reason) {
    timeline_entry e = entry(timeline_kind::console, 0);
    e.at = n.timeline.empty() ? n.started : n.timeline.back().at;
    e.text = std::move(reason);
    n.timeline.push_back(std::move(e));
}

} // namespace

void account_console(std::string_view text) {
    nickname_account* n = now_on();
    const bool from_loss = std::exchange(loss_message_due, false);
    if (n == nullptr || !text.ends_with(error_end)) {
        return;
    }
    // The line's message about its loss is no reason of the nickname's: a call cut off is
    // told "the line was lost" by the loss itself, and a call over before it lost nothing.
    if (from_loss) {
        add_console_entry(*n, console_reason(text));
        return;
    }
    // An error line that follows the progress text without a line break comes after the
    // lookup (the modem exchange's, the message file's): the number is the nickname's.
    if (!text.starts_with('\n') && n->number.empty() && rs.pager_number != nullptr) {
        n->number = rs.pager_number;
    }
    const std::string reason = console_reason(text);
    n->console.push_back(reason);
    if (reason.starts_with(break_mark)) {
        acc.ended_by = words_broken_off;
    } else if (reason.starts_with(undefined_mark)) {
        // The directory's read may have stopped at a character before the nickname's line.
        n->directory_stopped_at = data_file_stopped_line();
    } else if (!n->took_built && n->message_error.empty()) {
        // Before the first command, after the lookup: the dictionary, the message file or the
        // translation (a failed lookup makes no call, and this is never read then).
        n->message_error = reason;
    }
    add_console_entry(*n, reason);
}

void account_command(line_time_ns t, std::string_view command) {
    nickname_account* n = now_on();
    if (n == nullptr) {
        return;
    }
    take_built(*n);
    command_answer a;
    a.role = role_of(*n, command);
    a.command = command;
    a.at = t;
    n->answers.push_back(a);
    timeline_entry e = entry(timeline_kind::command, t);
    e.text = command;
    e.role = a.role;
    n->timeline.push_back(std::move(e));
}

std::string account_modem_line(line_time_ns t, std::string_view line) {
    nickname_account* n = now_on();
    if (n == nullptr) {
        return {};
    }
    const result_code code = read_result_code(line);
    timeline_entry e = entry(timeline_kind::answer, t);
    e.text = line;
    e.code = code;
    n->timeline.push_back(std::move(e));
    if (code == result_code::none || n->answers.empty() ||
        n->answers.back().code != result_code::none) {
        return {};
    }
    command_answer& a = n->answers.back();
    a.code = code;
    a.answer = line;
    // On a real line the answers are all the run knows: the trace says what each one was.
    if (!acc.real_line) {
        return {};
    }
    return std::string("result ") + result_code_name(code) + " to the " + command_role_name(a.role);
}

void account_live_event(const call_event& ev) {
    if (ev.kind == call_event_kind::off_hook) {
        open_call = current;
        return;
    }
    // Noise comes with the next report too: taken here, when it strikes the command under way.
    nickname_account* n = now_on();
    if (n != nullptr) {
        timeline_entry e = entry(timeline_kind::network, ev.at);
        e.network = ev;
        n->timeline.push_back(std::move(e));
    }
}

int account_call(const call_report& call) {
    const std::optional<std::size_t> owner = open_call ? open_call : current;
    open_call.reset();
    if (!owner) {
        return -1;
    }
    nickname_account& n = acc.nicknames[*owner];
    n.calls.push_back(call);
    for (const call_event& ev : call.events) {
        if (ev.kind == call_event_kind::line_noise) {
            continue; // taken as it happened
        }
        timeline_entry e = entry(timeline_kind::network, ev.at);
        e.network = ev;
        n.timeline.push_back(std::move(e));
    }
    return static_cast<int>(*owner);
}

void account_line_lost(line_time_ns t, int error) {
    acc.line_lost = true;
    loss_message_due = true;
    if (!current) {
        return;
    }
    if (!lost_in) {
        lost_in = current;
    }
    timeline_entry e = entry(timeline_kind::line_lost, t);
    e.text = std::strerror(error);
    add_entry(*current, std::move(e));
}

void account_call_refused(std::string_view why) {
    nickname_account* n = now_on();
    if (n == nullptr || n->answers.empty()) {
        return;
    }
    // The far end's words go with the dial it refused, or with the message it left (a BYE,
    // silence); they are shown only beside an answer other than OK.
    command_answer& a = n->answers.back();
    const bool in_call = a.role == command_role::dial || a.role == command_role::message;
    if (in_call && a.far_end.empty()) {
        a.far_end = why;
    }
}

void account_nickname_done(int i) {
    if (i >= 1 && static_cast<std::size_t>(i) <= acc.nicknames.size()) {
        acc.nicknames[static_cast<std::size_t>(i - 1)].done = true;
    }
}

const nickname_account* account_current() {
    return now_on();
}

bool account_call_over(const nickname_account& n) {
    // The modem's lines stand after the command they answer on the timeline.
    bool answered = false;
    for (auto e = n.timeline.rbegin(); e != n.timeline.rend(); ++e) {
        if (e->kind == timeline_kind::answer) {
            answered = true;
        } else if (e->kind == timeline_kind::command) {
            return answered && e->role == command_role::hang_up;
        }
    }
    return false;
}

bool account_settled(std::size_t n) {
    if (n >= acc.nicknames.size()) {
        return false;
    }
    const bool passed = acc.nicknames[n].done || (current && *current > n);
    const bool call_up = open_call && *open_call <= n;
    return passed && !call_up;
}

namespace {

// The wait and the delay as spans of the timeline, from the commands that bound them.
void add_spans(nickname_account& n) {
    const command_answer* dial = nullptr;
    const command_answer* message = nullptr;
    const command_answer* hang_up = nullptr;
    for (const command_answer& a : n.answers) {
        const command_answer** slot = a.role == command_role::dial      ? &dial
                                      : a.role == command_role::message ? &message
                                      : a.role == command_role::hang_up ? &hang_up
                                                                        : nullptr;
        if (slot != nullptr && *slot == nullptr) {
            *slot = &a;
        }
    }
    const auto span = [&](timeline_kind kind, const command_answer* from,
                          const command_answer* to) {
        if (from == nullptr || to == nullptr || to->at < from->at) {
            return;
        }
        timeline_entry e = entry(kind, from->at);
        e.until = to->at;
        n.timeline.push_back(std::move(e));
    };
    span(timeline_kind::wait, dial, message != nullptr ? message : hang_up);
    if (message != nullptr) {
        span(timeline_kind::delay, message, hang_up);
    }
}

// What the console said first for a nickname, as its reason.
std::string console_first(const nickname_account& n, std::string_view otherwise) {
    if (n.console.empty()) {
        return std::string(otherwise);
    }
    if (n.console.front().starts_with(break_mark)) {
        return words_broken_off;
    }
    return n.console.front();
}

const command_answer* first_of(const nickname_account& n, command_role role) {
    for (const command_answer& a : n.answers) {
        if (a.role == role) {
            return &a;
        }
    }
    return nullptr;
}

void decide_line_lost(nickname_account& n) {
    n.result =
        first_of(n, command_role::dial) != nullptr ? outcome::not_paged : outcome::not_called;
    n.reason = words_line_lost;
}

std::string answered(const command_answer& a) {
    if (a.code == result_code::none) {
        return std::string("the modem gave no result code to the ") + command_role_name(a.role);
    }
    std::string words = std::string("the modem answered ") + result_code_name(a.code) + " to the " +
                        command_role_name(a.role);
    if (!a.far_end.empty()) {
        words += " (" + a.far_end + ")";
    }
    return words;
}

// A real line: only the modem's answers are known.
void decide_by_answers(nickname_account& n) {
    const command_answer* dial = first_of(n, command_role::dial);
    if (dial == nullptr) {
        n.result = outcome::not_called;
        n.reason = console_first(n, "no call was made");
        return;
    }
    const command_answer* message = first_of(n, command_role::message);
    for (const command_answer* a : {dial, message}) {
        if (a != nullptr && a->code != result_code::ok) {
            n.result = outcome::probably_not_paged;
            n.reason = answered(*a);
            return;
        }
    }
    if (message == nullptr) {
        n.result = outcome::probably_not_paged;
        n.reason = console_first(n, "the message was not keyed");
        return;
    }
    n.result = outcome::keyed_not_confirmed;
    for (const command_answer& a : n.answers) {
        if (a.code != result_code::ok) {
            n.reason = answered(a);
            return;
        }
    }
    n.reason = console_first(n, "");
}

bool struck_by_noise(const nickname_account& n) {
    return std::any_of(n.timeline.begin(), n.timeline.end(), [](const timeline_entry& e) {
        return e.kind == timeline_kind::network && e.network.kind == call_event_kind::line_noise;
    });
}

// A call that the network told of for a reason of its own (not only line noise).
bool is_call(const call_report& c) {
    return c.received || c.not_paged || !c.losses.empty();
}

std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// A loss as the summary's reason: what was lost, its head only when long (the line above it
// in the report has it whole), so that a row stays one line.
std::string loss_reason_text(const page_loss& loss) {
    constexpr std::size_t shown_cells = 16;
    std::string text = loss_text(loss.reason);
    if (loss.what.empty()) {
        return text;
    }
    // The digits and the display's cells are one byte each.
    const bool long_one = loss.what.size() > shown_cells;
    const std::string head = long_one ? loss.what.substr(0, shown_cells) + "..." : loss.what;
    return text + " (" + quoted(head) + ")";
}

// The call went to the nickname's number as the modem dials it (blanks, hyphens and
// parentheses skipped on both sides).
bool to_its_number(const nickname_account& n, const call_report& c) {
    return n.number.empty() || dialled_digits_of(c.number) == dialled_digits_of(n.number);
}

// The message part of the page was lost before the call: an error line of the dictionary,
// the message file or the translation, or no digit of a message at all.
bool message_lost(const nickname_account& n) {
    return !n.message_error.empty() || (n.took_built && n.translated.empty());
}

std::string message_lost_reason(const nickname_account& n) {
    if (!n.message_error.empty()) {
        return n.message_error;
    }
    return "no message: only the header and footer were keyed";
}

// The simulated line: the network tells what reached the pager.
void decide_by_network(nickname_account& n) {
    const call_report* got = nullptr;
    const call_report* first = nullptr;
    for (const call_report& c : n.calls) {
        if (!is_call(c)) {
            continue;
        }
        first = first != nullptr ? first : &c;
        const bool right_number = to_its_number(n, c);
        if (c.received && right_number && got == nullptr) {
            got = &c;
        }
    }
    if (first == nullptr) {
        n.result = outcome::not_called;
        n.reason = console_first(n, struck_by_noise(n) ? "line noise changed its commands"
                                                       : "no call was made");
        return;
    }
    if (got == nullptr) {
        n.result = outcome::not_paged;
        if (first->received) {
            n.reason = "the call reached " + first->number + ", not " + n.number;
        } else {
            n.reason =
                first->not_paged ? loss_text(*first->not_paged) : "nothing reached the pager";
        }
        // Broken off during the call: the break is why, the network's words say how far it got.
        if (console_first(n, "") == words_broken_off) {
            n.reason = std::string(words_broken_off) + " (" + n.reason + ")";
        }
        return;
    }
    n.shown = got->page.shown;
    if (message_lost(n)) {
        n.result = outcome::paged_message_lost;
        n.reason = message_lost_reason(n);
        return;
    }
    std::vector<std::string> problems;
    for (const call_report& c : n.calls) {
        for (const page_loss& loss : c.losses) {
            problems.push_back(loss_reason_text(loss));
        }
        if (&c != got && is_call(c) && c.not_paged) {
            problems.push_back(std::string("another call: ") + loss_text(*c.not_paged));
        }
    }
    const std::string took = got->accepted + (got->closed ? "##" : "");
    if (problems.empty() && !n.built.empty() && took != n.built) {
        problems.push_back("the centre took " + quoted(took) + ", not the " + quoted(n.built) +
                           " built");
    }
    if (problems.empty()) {
        // The page is whole; an error line of the console (a hang-up unanswered, a message
        // that did not translate) is still the reason the status is not 0.
        n.result = outcome::paged;
        n.reason = console_first(n, "");
        return;
    }
    n.result = outcome::paged_part_lost;
    n.reason = problems.front();
}

void decide(nickname_account& n) {
    if (n.decided) {
        return;
    }
    n.decided = true;
    add_spans(n);
    std::stable_sort(n.timeline.begin(), n.timeline.end(),
                     [](const timeline_entry& a, const timeline_entry& b) { return a.at < b.at; });
    // A loss takes the call it cuts off and every nickname after it; the nickname it came
    // after keeps what its commands earned.
    const std::size_t place = static_cast<std::size_t>(n.index - 1);
    const bool line_gone =
        lost_in && (*lost_in < place || (*lost_in == place && !account_call_over(n)));
    if (!n.reached) {
        n.result = outcome::not_called;
        n.reason = lost_in ? words_line_lost : acc.ended_by;
        find_fixes(n, world);
        return;
    }
    if (line_gone) {
        decide_line_lost(n);
        return;
    }
    if (acc.real_line) {
        decide_by_answers(n);
    } else {
        decide_by_network(n);
    }
    find_fixes(n, world);
}

} // namespace

void account_decide(std::size_t n) {
    if (n < acc.nicknames.size()) {
        decide(acc.nicknames[n]);
    }
}

void account_finish() {
    // A loop that ended early without a break gives the reason of its last error line.
    current.reset();
    open_call.reset();
    if (acc.ended_by.empty()) {
        for (const nickname_account& n : acc.nicknames) {
            if (n.reached && !n.console.empty()) {
                acc.ended_by = n.console.back();
            }
        }
    }
    acc.totals = run_totals{};
    for (nickname_account& n : acc.nicknames) {
        decide(n);
        ++acc.totals.nicknames;
        ++acc.totals.by_outcome[static_cast<std::size_t>(n.result)];
    }
    acc.run_fixes = run_fixes_of(acc.nicknames);
}
