// The account of a run put together: it listens to the run driver (which nickname the loop
// takes), the console (its error lines), the line (commands, the modem's answers, a lost line)
// and the simulated network (every call), writes each nickname's lines once it is done, and
// after the run the summary, and gives the exit status that the account allows.
#pragma once

// Before the run: every listener in place and a fresh account. `silent`: nothing is written
// on standard error (kvd-check reads the account itself). `group_file`: the group file as
// the command line gives it, for the page's heading (nullptr: none given).
void report_start(bool silent = false, const char* group_file = nullptr);
// After the run, which ended with `run_status` (0, 1 after a start-up failure, 2 after an
// error line of the paging loop): the last nicknames' lines and the summary on standard error
// (none after a start-up failure). Returns the exit status: 1 after a start-up failure, 2
// when any nickname was not paged as far as the run can know (a console error line, a loss,
// a result code other than OK), 0 otherwise.
int report_end(int run_status);
// Every listener taken away again.
void report_stop();
