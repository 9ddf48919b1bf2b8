// Fault injection end to end in virtual time: a group of five is paged under each fault of a
// table, and every nickname must either reach its pager whole (the simulated network's line
// on standard error says so) or have an outcome other than "paged" in the summary, with exit
// status 2. A nickname that is neither is a silent loss; the table of runs is printed with
// the count of each outcome and of silent losses.
//
// Faults the simulation's settings (KVDSIM) offer run the built program. The others are put
// on the cable in-process by a patch cable between the machine and the simulated modem (CTS
// dropped, a receive flood, the far end going away, Escape and SIGINT at every command of
// every call); each of those runs in a child process, so that the driver's static state,
// the signal handlers and the machine are fresh for every run.
#include "e2e/program_run.h"
#include "e2e/report_summary.h"

#include "call/modem.h"
#include "compose/line_select.h"
#include "ground/run_state.h"
#include "machine/cable.h"
#include "machine/machine.h"
#include "platform/console.h"
#include "platform/host_console.h"
#include "report/run_report.h"
#include "run/config.h"
#include "run/group.h"
#include "run/run_driver.h"

#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string banner = "Kelvadin  Ver.1.00\n\n";

struct person {
    const char* nickname;
    const char* number;
    const char* message;
};

// Waits of 12 s leave the paging centre time to answer (4 s) and announce itself (2 s) after
// the number is dialled; no dictionary, so each message is sent as it stands.
constexpr std::array<person, 5> group = {{
    {"aoki", "0311110001", "1111"},
    {"baba", "0311110002", "2222"},
    {"chiba", "0311110003", "3333"},
    {"doi", "0311110004", "4444"},
    {"endo", "0311110005", "5555"},
}};
constexpr int wait_s = 12;
// Four command lines per call (init, dial, message, hang-up).
constexpr int commands_per_call = 4;
constexpr int commands_in_run = commands_per_call * static_cast<int>(group.size());

void write_fixture(const e2e::scratch_dir& dir) {
    std::string names;
    std::string members;
    for (const person& p : group) {
        names += std::string(p.nickname) + ",*," + p.number + "," + std::to_string(wait_s) + "," +
                 p.message + "\r\n";
        members += std::string(p.nickname) + "\r\n";
    }
    dir.write("names.kvd", names);
    dir.write("five.grp", members);
}

struct run_outcome {
    std::string console; // standard output
    std::string report;  // standard error
    int status = -1;
};

// What one run did for each nickname, judged from the console, the network's lines and the
// summary alone.
struct tally {
    int whole = 0;                 // reached its pager whole
    int said_not = 0;              // the console says it was not paged
    int false_alarm = 0;           // paged whole, yet the console says it was not
    int silent = 0;                // not paged whole, yet the summary says "paged" (or has no row)
    std::array<int, 5> outcomes{}; // the summary's paged, part lost, message lost, not paged,
                                   // not called
    std::string problem; // a run that breaks the program's own rules (exit status, summary)
};

constexpr std::array<const char*, 5> outcome_names = {
    "paged", "paged, part lost", "paged, message lost", "not paged", "not called"};

// The console text of each nickname: from its progress line to the next one.
std::vector<std::string> console_segments(const std::string& console, std::string& before) {
    std::vector<std::string> segments;
    const std::string mark = "\rAccess [";
    std::size_t at = console.find(mark);
    before = console.substr(0, at);
    while (at != std::string::npos) {
        const std::size_t next = console.find(mark, at + 1);
        segments.push_back(console.substr(at, next == std::string::npos ? next : next - at));
        at = next;
    }
    return segments;
}

bool is_error_text(const std::string& text) {
    return text.find("\a\n") != std::string::npos;
}

bool received_whole(const std::string& report, const person& p) {
    const std::string line = std::string("kvdsim: ") + p.nickname + " " + p.number + " shows \"" +
                             p.message + "\" received \"" + p.message + "\"";
    return report.find(line) != std::string::npos;
}

tally account(const run_outcome& run) {
    tally t;
    std::string before;
    const std::vector<std::string> segments = console_segments(run.console, before);
    // A start-up failure never reaches the progress line (a start-up warning may precede it).
    const bool startup_failed = segments.empty() && is_error_text(before);
    const e2e::run_summary summary = e2e::read_summary(run.report);
    if (!startup_failed && (!summary.found || summary.rows.size() != group.size())) {
        t.problem = "no summary row for every nickname";
    }
    bool all_paged = true;
    for (std::size_t i = 0; i < group.size(); ++i) {
        const bool whole = received_whole(run.report, group[i]);
        const bool said_not = i < segments.size() && is_error_text(segments[i]);
        std::string outcome;
        if (i < summary.rows.size() && summary.rows[i].nickname == group[i].nickname) {
            outcome = summary.rows[i].outcome;
        }
        const bool paged = outcome == "paged";
        all_paged = all_paged && paged;
        for (std::size_t k = 0; k < outcome_names.size(); ++k) {
            t.outcomes[k] += outcome == outcome_names[k] ? 1 : 0;
        }
        t.whole += whole ? 1 : 0;
        t.said_not += said_not ? 1 : 0;
        t.false_alarm += whole && said_not ? 1 : 0;
        if (whole && !paged) {
            t.problem += " " + std::string(group[i].nickname) + " paged whole, yet \"" + outcome +
                         "\" in the summary";
        }
        t.silent += !whole && (paged || (outcome.empty() && !startup_failed)) ? 1 : 0;
    }
    const bool loop_errors = is_error_text(run.console.substr(before.size()));
    const int expected_status = startup_failed ? 1 : all_paged && !loop_errors ? 0 : 2;
    if (run.status != expected_status) {
        t.problem += " exit status " + std::to_string(run.status) + ", expected " +
                     std::to_string(expected_status);
    }
    if (run.console.compare(0, banner.size(), banner) != 0) {
        t.problem += " no banner";
    }
    return t;
}

// ---- Faults the simulation's settings give: the built program, unchanged.

run_outcome run_program(const e2e::scratch_dir& dir, const std::string& sim) {
    e2e::program_options opt;
    opt.args = {"five.grp"};
    opt.env = {"PATH=/usr/bin:/bin", "KVDSIM=" + sim};
    opt.cwd = dir.path();
    const e2e::program_result r = e2e::run_program(KVD_PROGRAM, opt);
    return {r.out, r.err, r.timed_out ? -2 : r.status};
}

// ---- Faults on the cable, in-process.

enum class cable_fault {
    none,         // everything passes: the patch cable alone
    cts_dropped,  // CTS (and DSR) go down and stay down; the modem goes on answering
    flood,        // the far end starts sending without pause, ignoring RTS
    far_end_gone, // every pin down, nothing carried either way
    escape,       // the Escape key is pressed
    sigint,       // the process receives SIGINT
};

struct cable_plan {
    cable_fault fault;
    // The fault strikes when this many command lines (their CR) have left the machine (0:
    // before the line is opened), and then `delay_ms` later (0: at once).
    int after_commands;
    machine_time_ns delay_ms = 0;
};

constexpr std::uint8_t escape_key = 0x1B;
constexpr std::size_t flood_bytes = 4000;
constexpr std::uint8_t flood_byte = 'X';
// What the patch cable writes to standard error when the driver drops RTS during a flood.
constexpr const char* ring_full_mark = "patch cable: RTS dropped, the receive ring is full";

// Sits between the machine's cable and the simulated modem, which it plugs into a cable of its
// own: what passes is forwarded both ways until the fault strikes.
class patch_cable : public far_end {
  public:
    patch_cable(machine& m, int channel, const cable_plan& plan)
        : machine_(m), outer_(m.line(channel)), modem_(outer_.plugged()), plan_(plan),
          inner_(m.clock(), cable::wiring{
                                [this](std::uint8_t d, usart_rx_flags f) { to_machine(d, f); },
                                [this](usart_pins_in p) { pins_from_modem(p); },
                                [this] { return outer_.format(); },
                                [this] { return outer_.pins_out(); },
                            }) {
        outer_.unplug();
        inner_.plug(modem_);
        outer_.plug(this);
        pins_from_modem(inner_.pins_in());
        if (plan_.after_commands == 0) {
            strike(); // before the line is opened
        }
    }
    patch_cable(const patch_cable&) = delete;
    patch_cable& operator=(const patch_cable&) = delete;

    void unplugged() override { inner_.unplug(); }
    void char_sent(std::uint8_t data, machine_time_ns start, machine_time_ns end) override {
        if (gone_) {
            return;
        }
        inner_.notify_char_sent(data, start, end);
        constexpr std::uint8_t cr = '\r';
        if (data == cr && ++commands_ == plan_.after_commands) {
            arm();
        }
    }
    void pins_changed(usart_pins_out pins, machine_time_ns) override {
        if (flooding_ && !pins.rts && !told_full_) {
            // Shown in the report so that the test sees the flood really filled the ring.
            told_full_ = true;
            std::fprintf(stderr, "%s\n", ring_full_mark);
        }
        if (!gone_) {
            inner_.notify_pins_out(pins);
        }
    }
    void format_changed(const usart_format& format, machine_time_ns) override {
        inner_.notify_format(format);
    }

  private:
    void arm() {
        if (plan_.delay_ms == 0) {
            strike();
            return;
        }
        machine_.clock().schedule_in(plan_.delay_ms * ns_per_ms, [this] { strike(); });
    }

    void strike() {
        switch (plan_.fault) {
        case cable_fault::none:
            break;
        case cable_fault::cts_dropped:
            cts_down_ = true;
            pins_from_modem(inner_.pins_in());
            break;
        case cable_fault::flood:
            flooding_ = true;
            for (std::size_t k = 0; k < flood_bytes; ++k) {
                outer_.send(flood_byte);
            }
            break;
        case cable_fault::far_end_gone:
            gone_ = true;
            inner_.unplug();
            outer_.set_cts(false);
            outer_.set_dsr(false);
            outer_.set_cd(false);
            outer_.set_ri(false);
            break;
        case cable_fault::escape:
            machine_.push_key(escape_key);
            break;
        case cable_fault::sigint:
            std::raise(SIGINT);
            break;
        }
    }

    void to_machine(std::uint8_t data, usart_rx_flags flags) {
        if (gone_) {
            return;
        }
        // The byte has just ended on the inner cable: let it start as long ago on the
        // machine's, so it arrives now and the modem's pacing is kept.
        const machine_time_ns char_time = usart_char_time_ns(outer_.format());
        const machine_time_ns now = outer_.now();
        outer_.send_at(data, now >= char_time ? now - char_time : 0, flags);
    }

    void pins_from_modem(usart_pins_in p) {
        if (gone_) {
            return;
        }
        outer_.set_cts(p.cts && !cts_down_);
        outer_.set_dsr(p.dsr && !cts_down_);
        outer_.set_cd(p.cd);
        outer_.set_ri(p.ri);
        outer_.set_break(p.brk);
    }

    machine& machine_;
    cable& outer_;
    far_end* modem_;
    cable_plan plan_;
    cable inner_;
    int commands_ = 0;
    bool cts_down_ = false;
    bool gone_ = false;
    bool flooding_ = false;
    bool told_full_ = false;
};

// The run driver's start-up, paging loop and clean-up, with the patch cable put in as soon
// as the line exists. Returns the exit status as the program would.
int page_group_with(const cable_plan& plan) {
    use_selected_line();
    con_printf("Kelvadin  Ver.1.00\n");
    con_printf("\n");
    if (alloc_run_state() != 0 || build_dir_prefix(nullptr) != 0 || load_group("five.grp") != 0 ||
        load_config() != 0 || line_start(rs.channel, rs.vendor, rs.address, line_options{}) != 0) {
        return exit_startup_failure;
    }
    patch_cable patch(*line_machine(), rs.channel, plan);
    if (modem_line_open() != 0) {
        return abandon_start_up();
    }
    return page_group_and_close();
}

// The run with its account, as the program makes it.
int page_group_with_report(const cable_plan& plan) {
    report_start();
    const int status = report_end(page_group_with(plan));
    report_stop();
    return status;
}

std::string read_all(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

run_outcome run_in_child(const e2e::scratch_dir& dir, const cable_plan& plan) {
    const std::string out_path = dir / "console.out";
    const std::string err_path = dir / "report.err";
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.path().c_str()) != 0 ||
            std::freopen(err_path.c_str(), "w", stderr) == nullptr) {
            _exit(125);
        }
        host_console_setup();
        con_capture_begin();
        const int status = page_group_with_report(plan);
        const std::string console = con_capture_end();
        std::ofstream(out_path, std::ios::binary) << console;
        std::fflush(nullptr);
        _exit(status);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    run_outcome r;
    r.console = read_all(out_path);
    r.report = read_all(err_path);
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    std::remove(out_path.c_str());
    std::remove(err_path.c_str());
    return r;
}

// ---- The table.

struct table_row {
    std::string fault;
    std::string setting;
    tally t;
    bool injectable = true;
    // A row that shows the refusal of a setting the simulation lacks; any other row whose
    // setting is refused fails, so that a misspelt setting cannot pass untested.
    bool refusal_expected = false;
};

struct fault_table {
    std::vector<table_row> rows;

    void add(const std::string& fault, const std::string& setting, const run_outcome& r,
             bool refusal_expected = false) {
        table_row row{fault, setting, account(r), true, refusal_expected};
        // A setting the simulation does not have is refused at start-up.
        row.injectable = r.console.find("Bad KVDSIM setting") == std::string::npos;
        rows.push_back(row);
    }

    int silent() const {
        int n = 0;
        for (const table_row& r : rows) {
            n += r.injectable ? r.t.silent : 0;
        }
        return n;
    }

    void print(const char* title) const {
        std::printf("\n%s\n", title);
        std::printf("%-34s %-14s %5s %6s %5s %5s %6s %6s %8s %5s %6s\n", "fault", "setting",
                    "whole", "paged", "part", "msg", "not pg", "not cl", "said not", "false",
                    "silent");
        for (const table_row& r : rows) {
            if (!r.injectable) {
                std::printf("%-34s %-14s   not injectable: the simulation lacks it\n",
                            r.fault.c_str(), r.setting.c_str());
                continue;
            }
            std::printf("%-34s %-14s %5d %6d %5d %5d %6d %6d %8d %5d %6d%s\n", r.fault.c_str(),
                        r.setting.c_str(), r.t.whole, r.t.outcomes[0], r.t.outcomes[1],
                        r.t.outcomes[2], r.t.outcomes[3], r.t.outcomes[4], r.t.said_not,
                        r.t.false_alarm, r.t.silent,
                        r.t.problem.empty() ? "" : ("  " + r.t.problem).c_str());
        }
        std::printf("runs: %zu x %zu nicknames; silent losses: %d\n", rows.size(), group.size(),
                    silent());
    }

    void expect_sound() const {
        for (const table_row& r : rows) {
            EXPECT_TRUE(r.t.problem.empty()) << r.fault << " " << r.setting << ": " << r.t.problem;
            if (!r.injectable) {
                EXPECT_TRUE(r.refusal_expected)
                    << r.fault << " " << r.setting << ": the program refused the setting";
                continue;
            }
            EXPECT_FALSE(r.refusal_expected) << r.fault << " " << r.setting << ": not refused";
            EXPECT_EQ(r.t.silent, 0) << r.fault << " " << r.setting;
        }
        EXPECT_EQ(silent(), 0);
    }
};

class FaultTable : public ::testing::Test {
  protected:
    void SetUp() override { write_fixture(dir); }
    e2e::scratch_dir dir;
};

TEST_F(FaultTable, ModemAndLineFaultsOfTheSimulation) {
    fault_table table;
    table.add("no fault", "", run_program(dir, ""));
    table.add("modem switched off (no CTS)", "modem=off", run_program(dir, "modem=off"));
    table.add("modem dead from the start", "modem=dead", run_program(dir, "modem=dead"));
    for (int n = 1; n <= commands_in_run; ++n) {
        const std::string s = "stop=" + std::to_string(n);
        table.add("silent after N commands", s, run_program(dir, s));
    }
    // The program's checks pass on any byte, so ERROR and commands corrupted on the line pass
    // every check; the account sees them from the network and gives status 2.
    table.add("answering ERROR", "modem=error", run_program(dir, "modem=error"));
    for (const int n : {5, 13, 29, 60}) {
        const std::string s = "noise=" + std::to_string(n);
        table.add("line noise, every Nth byte", s, run_program(dir, s));
    }
    table.print("Faults of the simulated modem and line (the built program)");
    table.expect_sound();
}

TEST_F(FaultTable, CableFaultsAtEveryCommand) {
    fault_table table;
    const struct {
        const char* name;
        cable_fault fault;
    } kinds[] = {
        {"CTS dropped after N commands", cable_fault::cts_dropped},
        {"far end gone after N commands", cable_fault::far_end_gone},
    };
    for (const auto& kind : kinds) {
        for (int n = 0; n <= commands_in_run; ++n) {
            table.add(kind.name, "N=" + std::to_string(n), run_in_child(dir, {kind.fault, n}));
        }
    }
    for (const int n : {1, 2, 3, 4, 6, 11}) {
        const run_outcome r = run_in_child(dir, {cable_fault::flood, n});
        EXPECT_NE(r.report.find(ring_full_mark), std::string::npos) << "flood after " << n;
        table.add("receive flood after N commands", "N=" + std::to_string(n), r);
    }
    table.print("Faults on the cable (in-process)");
    table.expect_sound();
}

// The same faults on the extension board's channels, whose driver reads CTS and the
// interrupt level through the board's own ports.
TEST_F(FaultTable, CableFaultsOnTheBoardChannels) {
    fault_table table;
    const struct {
        const char* setting;
        const char* config;
    } boards[] = {
        {"NEC ch 1", "vendor=nec\r\nchannel=1\r\n"},
        {"AIWA ch 2", "vendor=aiwa\r\nchannel=2\r\n"},
    };
    for (const auto& board : boards) {
        dir.write("kvd.cfg", board.config);
        const std::string on = std::string(board.setting) + " N=";
        table.add("no fault", board.setting, run_in_child(dir, {cable_fault::none, 0}));
        for (const int n : {0, 2, 6, 11}) {
            table.add("CTS dropped after N commands", on + std::to_string(n),
                      run_in_child(dir, {cable_fault::cts_dropped, n}));
            table.add("far end gone after N commands", on + std::to_string(n),
                      run_in_child(dir, {cable_fault::far_end_gone, n}));
        }
        for (const int n : {2, 6}) {
            const run_outcome r = run_in_child(dir, {cable_fault::flood, n});
            EXPECT_NE(r.report.find(ring_full_mark), std::string::npos) << board.setting;
            table.add("receive flood after N commands", on + std::to_string(n), r);
        }
    }
    std::remove((dir / "kvd.cfg").c_str());
    table.print("Faults on the extension board's cable (in-process)");
    table.expect_sound();
}

TEST_F(FaultTable, EscapeAndSignalAtEveryStepOfEveryCall) {
    fault_table table;
    // Right after each command line, and 3 s later (inside the wait after dialling or the
    // delay after the message, or in the next command's pause).
    for (const cable_fault fault : {cable_fault::escape, cable_fault::sigint}) {
        const char* name = fault == cable_fault::escape ? "Escape after N commands (+ms)"
                                                        : "SIGINT after N commands (+ms)";
        for (int n = 1; n <= commands_in_run; ++n) {
            for (const machine_time_ns later : {machine_time_ns{0}, machine_time_ns{3000}}) {
                table.add(name, "N=" + std::to_string(n) + " +" + std::to_string(later),
                          run_in_child(dir, {fault, n, later}));
            }
        }
    }
    table.print("Escape and SIGINT at every step of a call (in-process)");
    table.expect_sound();
}

} // namespace

namespace {

// After a break every nickname after the one broken off is "not called" for that reason, and
// the one broken off during its wait names the break first.
TEST_F(FaultTable, BreakNamesTheRunBrokenOffForTheNicknamesItLeavesOut) {
    for (const cable_fault fault : {cable_fault::escape, cable_fault::sigint}) {
        // 3 s after baba's dial command: inside her wait for the centre.
        const run_outcome r = run_in_child(dir, {fault, commands_per_call + 2, 3000});
        const e2e::run_summary summary = e2e::read_summary(r.report);
        ASSERT_EQ(summary.rows.size(), group.size()) << r.report;
        EXPECT_EQ(summary.rows[0].outcome, "paged");
        EXPECT_EQ(summary.rows[1].outcome, "not paged");
        EXPECT_TRUE(summary.rows[1].why.starts_with("the run was broken off (")) << r.report;
        for (std::size_t k = 2; k < group.size(); ++k) {
            EXPECT_EQ(summary.rows[k].outcome, "not called") << r.report;
            EXPECT_EQ(summary.rows[k].why, "the run was broken off") << r.report;
        }
        EXPECT_EQ(r.status, 2);
    }
}

} // namespace
