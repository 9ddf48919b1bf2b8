// The account of a run: for every nickname of the group, in group order, what became of it
// (its outcome and the reason), the calls made for it with the timeline of their events, and
// the totals. Filled from what the run, the simulated network and the line tell; read by the
// report's formats (the lines on standard error, the summary, the page).
#pragma once

#include "account/account_words.h"
#include "sim/phone_network.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One command the program sent, and what the modem answered to it (on every line the
// modem's own lines pass our side of the cable, so this is known on a real line too).
struct command_answer {
    command_role role = command_role::init;
    std::string command; // as the modem received it, without the CR
    line_time_ns at = 0;
    result_code code = result_code::none; // the first result code after it
    std::string answer;                   // that line as the modem sent it
    std::string far_end;                  // the far end's word on a refused dial, or empty
};

// One entry of a nickname's timeline.
enum class timeline_kind : std::uint8_t {
    command,   // a command line the program sent (text; role)
    answer,    // a line the modem sent, its echo too (text; code when a result code)
    network,   // what the telephone network saw (network: its event)
    wait,      // the wait after dialling: from the dial command to the message command
    delay,     // the delay after the message: from the message command to the hang-up
    console,   // an error line of the console during this nickname (text)
    line_lost, // the outside line was lost (text: why)
};

struct timeline_entry {
    timeline_kind kind = timeline_kind::command;
    line_time_ns at = 0;
    line_time_ns until = 0; // the end of a wait or a delay
    std::string text;
    command_role role = command_role::init;
    result_code code = result_code::none;
    call_event network;
};

// Everything the run knows of one nickname.
struct nickname_account {
    int index = 0; // 1-based place in the group
    std::string nickname;
    bool reached = false; // the paging loop took it (progress line shown)
    line_time_ns started = 0;

    // From the directory, as the program held them when it called (empty, -1 when unknown).
    bool took_built = false; // the fields below were read when its first command went out
    std::string number;
    int wait_s = -1;
    int delay_s = -1;
    std::string built; // the digits of the message command: header, translation, footer

    std::vector<call_report> calls;       // what the simulated network told of each call
    std::vector<command_answer> answers;  // every command and its result code
    std::vector<std::string> console;     // the console's error lines, as printed but without
                                          // the line breaks and the bell
    std::vector<timeline_entry> timeline; // every entry above, in time order

    bool decided = false; // the outcome below is final
    outcome result = outcome::not_called;
    std::string reason; // why it is not paged (Shift-JIS); empty when paged
    std::string shown;  // what the pager shows (simulated line)
    std::string fix;    // the change to the files that would page it, or empty
};

struct run_totals {
    int nicknames = 0;
    std::array<int, outcome_count> by_outcome{};
};

struct run_account {
    bool real_line = false; // an outside line: no simulation, only the modem's answers
    bool started = false;   // the paging loop was reached
    // Why the nicknames the loop never took were not called ("the run was broken off").
    std::string ended_by;
    std::vector<nickname_account> nicknames;
    run_totals totals;
};

// The account being filled during the run, and final after account_finish.
const run_account& the_account();

// ---- Filling it.

// A fresh account.
void account_reset();
// The paging loop takes nickname i (1-based) of rs.group_names at line time t, on an outside
// line or not. The first call takes the group's names.
void account_nickname(int i, line_time_ns t, bool real_line);
// Everything the console prints, as it goes out.
void account_console(std::string_view text);
// A command line the modem received, and a line the modem sent; for a line that is the
// result code of a command, returns what the trace shows of it ("result BUSY to the dial").
void account_command(line_time_ns t, std::string_view command);
std::string account_modem_line(line_time_ns t, std::string_view line);
// The simulated network: an event as it happens (off hook, line noise); a call ended (or a
// dial was refused).
void account_live_event(const call_event& event);
// Returns the nickname (0-based) the call is counted to, or -1 for none.
int account_call(const call_report& call);
// The outside line was lost at t (its errno value).
void account_line_lost(line_time_ns t, int error);
// The far end refused the call of the dial under way, in the line's own words.
void account_call_refused(std::string_view why);
// The nickname the loop is on; nullptr before the loop and after it.
const nickname_account* account_current();

// Whether nickname `n` (0-based) is settled: the loop has gone past it and no call of it is
// still up.
bool account_settled(std::size_t n);
// Decides the outcome, reason and fix of settled nickname `n`.
void account_decide(std::size_t n);
// After the run: the outcome of every nickname not yet decided; the totals.
void account_finish();
