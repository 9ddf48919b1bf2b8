// The listeners of the account and the order of the report on standard error: a nickname's
// lines once the paging loop is through with it and its call is over (so they stand between
// its own progress line and the next, after its error lines), in group order, and the
// summary last.
#include "report/run_report.h"

#include "account/account.h"
#include "compose/line_select.h"
#include "machine/machine.h"
#include "phone/line_trace.h"
#include "platform/checked_output.h"
#include "platform/console.h"
#include "report/live_phase.h"
#include "report/page.h"
#include "report/report_lines.h"
#include "report/report_stream.h"
#include "report/summary.h"
#include "run/run_driver.h"
#include "sim/sim_settings.h"

#include <cstdlib>
#include <ctime>
#include <memory>

namespace {

constexpr int status_paged = 0;
constexpr int status_startup_failure = 1;
constexpr int status_not_paged = 2;

class account_listener : public line_listener {
  public:
    void command_line(line_time_ns t, std::string_view command) override {
        account_command(t, command);
        const nickname_account* n = account_current();
        if (n != nullptr && !n->answers.empty()) {
            live_command(*n, n->answers.back());
        }
    }
    std::string modem_line(line_time_ns t, std::string_view line) override {
        return account_modem_line(t, line);
    }
    void line_lost(line_time_ns t, int error) override { account_line_lost(t, error); }
    void call_refused(line_time_ns t, std::string_view why) override {
        (void)t;
        account_call_refused(why);
    }
};

account_listener listener;
std::unique_ptr<report_stream> stream;
// The next nickname whose lines are still to be written, and how many of its calls are.
std::size_t next_to_write = 0;
std::size_t calls_written = 0;

void write_calls(std::size_t n) {
    const run_account& acc = the_account();
    const nickname_account& nick = acc.nicknames[n];
    for (; calls_written < nick.calls.size(); ++calls_written) {
        stream->write(nickname_call_lines(nick, calls_written, acc.real_line));
    }
}

// The rest of a settled nickname's lines; the next one's turn.
void write_nickname(std::size_t n) {
    account_decide(n);
    write_calls(n);
    const run_account& acc = the_account();
    stream->write(outcome_lines(acc.nicknames[n], acc.real_line, calls_written != 0));
    ++next_to_write;
    calls_written = 0;
}

// Writes the lines of every nickname settled by now, in group order.
void write_settled() {
    while (account_settled(next_to_write)) {
        write_nickname(next_to_write);
    }
}

line_time_ns line_now() {
    const machine* m = line_machine();
    return m != nullptr ? m->now() : 0;
}

void on_nickname(int i) {
    live_clear();
    account_nickname(i, line_now(), line_is_outside());
    write_settled();
}

// The loop is through with nickname i: its lines go out before the next progress line.
void on_nickname_end(int i) {
    live_clear();
    account_nickname_done(i);
    write_settled();
}

// Told before the console's text goes out: the live phase makes room for it.
void on_console(const char* text, std::size_t n) {
    account_console(std::string_view(text, n));
    if (stream) {
        stream->hide_live();
    }
}

// A call's lines go out with the rest of its nickname's, once the loop is through with it:
// written at once, they would stand between the console's error lines of the same call.
void on_call(const call_report& call) {
    account_call(call);
    write_settled();
}

// Every nickname answered OK to each command: a real line's run knows no more.
bool every_answer_ok(const run_account& acc) {
    if (!acc.real_line) {
        return true;
    }
    for (const nickname_account& n : acc.nicknames) {
        for (const command_answer& a : n.answers) {
            if (a.code != result_code::ok) {
                return false;
            }
        }
    }
    return true;
}

// The nickname the loop is on: whom the call under way is made for.
call_party call_party_now() {
    const run_account& acc = the_account();
    for (auto n = acc.nicknames.rbegin(); n != acc.nicknames.rend(); ++n) {
        if (n->reached) {
            return {n->index, n->nickname};
        }
    }
    return {};
}

// The page of the run (KVDREPORT), when one is asked for: by the program's own run, not by
// the checker's dry run, which writes no file.
bool page_wanted = false;

// The heading's group file, as given on the command line, and the run's start.
std::string group_file;
std::time_t started_at = 0;

// The page shows the exit status `status`: it is written once every other output has had its
// say; a failure of its own makes the status 2, which it cannot show, not being written.
void write_page_if_asked(int status) {
    const char* path = std::getenv("KVDREPORT");
    if (!page_wanted || path == nullptr || path[0] == '\0') {
        return;
    }
    page_run run = page_of(the_account());
    run.title = group_file;
    run.started = page_time_text(started_at);
    run.line = page_line_name(std::getenv("KVDLINE"));
    run.exit_status = status;
    std::string error;
    if (!write_page(path, run, error)) {
        output_failed(std::string("the page `") + path + "'", error);
    }
}

// A failed output is told among the report's lines, apart from the console's progress line.
void tell_failure(std::string_view line) {
    if (stream) {
        stream->tell(line);
    }
}

// The simulated world the run's line is made of, as KVDSIM sets it; a bad setting stops the
// run at start-up, before any account is read.
account_world simulated_world() {
    sim_settings settings;
    std::string error;
    read_sim_settings(std::getenv("KVDSIM"), settings, error);
    return {settings.modem, settings.network};
}

} // namespace

void report_start(bool silent, const char* group) {
    account_reset(simulated_world());
    page_wanted = !silent;
    group_file = group != nullptr ? group : "";
    started_at = std::time(nullptr);
    next_to_write = 0;
    calls_written = 0;
    stream = std::make_unique<report_stream>(silent);
    live_start(stream.get());
    set_nickname_hook(on_nickname);
    set_nickname_end_hook(on_nickname_end);
    con_set_listener(on_console);
    line_set_watchers({&listener, on_call, account_live_event, call_party_now});
    set_failure_teller(tell_failure);
}

int report_end(int run_status) {
    if (run_status == status_startup_failure || !stream) {
        return run_status;
    }
    live_start(nullptr);
    stream->hide_live();
    account_finish();
    const run_account& acc = the_account();
    while (next_to_write < acc.nicknames.size()) {
        write_nickname(next_to_write);
    }
    stream->write(summary_lines(acc));
    int status = run_status;
    for (const nickname_account& n : acc.nicknames) {
        if (!outcome_leaves_status_zero(n.result)) {
            status = status_not_paged;
        }
    }
    // A lost line is a loss for the run, even when no call it cut off was left to count it.
    if (!every_answer_ok(acc) || acc.line_lost) {
        status = status_not_paged;
    }
    // A group of nobody pages nobody: a scheduled run of it must not look fine.
    if (acc.nicknames.empty()) {
        status = status_not_paged;
    }
    // A trace, a page or a report that was not written whole must not look fine either.
    if (output_failure_seen()) {
        status = status_not_paged;
    }
    status = status == status_paged ? status_paged : status_not_paged;
    write_page_if_asked(status);
    return output_failure_seen() ? status_not_paged : status;
}

void report_stop() {
    live_start(nullptr);
    set_nickname_hook(nullptr);
    set_nickname_end_hook(nullptr);
    con_set_listener(nullptr);
    line_set_watchers({});
    set_failure_teller(nullptr);
    stream.reset();
}
