// The account of a run: for every nickname of the group, in group order, what became of it
// (its outcome and the reason), the calls made for it with the timeline of their events, and
// the totals. Filled from what the run, the simulated network and the line tell; read by the
// report's formats (the lines on standard error, the summary, the page).
#pragma once

#include "account/account_record.h"

#include <cstddef>
#include <string>
#include <string_view>

// The account being filled during the run, and final after account_finish.
const run_account& the_account();

// ---- Filling it.

// A fresh account, in the simulated world `world`.
void account_reset(const account_world& world = {});
// The paging loop takes nickname i (1-based) of rs.group_names at line time t, on an outside
// line or not. The first call takes the group's names.
void account_nickname(int i, line_time_ns t, bool real_line);
// The paging loop is through with nickname i (1-based): lookup, message and call.
void account_nickname_done(int i);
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
// Whether nickname `n`'s call is over: its last command is the hang-up and the modem answered
// it (its echo or its result: one byte passes the program's check). A line lost after that
// cuts off nothing of the call; a lost line takes no command and answers none.
bool account_call_over(const nickname_account& n);

// Whether nickname `n` (0-based) is settled: the loop is through with it and no call of it
// is still up.
bool account_settled(std::size_t n);
// Decides the outcome, reason and fix of settled nickname `n`.
void account_decide(std::size_t n);
// After the run: the outcome of every nickname not yet decided; the totals; the fixes for the
// whole run.
void account_finish();
