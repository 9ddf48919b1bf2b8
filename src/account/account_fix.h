// The fixes of the account: for a decided nickname the change to its own files that would
// page it (a wait, a shorter message, the names.kvd line to add) and what it needs of the
// settings of the whole run (a delay, the modem's tone length); and those run-wide needs
// gathered into one fix each, with the nicknames it mends. A loss that no setting mends gets
// no fix.
#pragma once

#include "account/account_record.h"

#include <string>
#include <vector>

// Digits of `call` keyed before the centre was ready (`loss`): how many seconds of `second`
// later the message must come for its first tone to be heard (50 ms of it once the centre is
// ready), from the call's events; the network's own hint when the call ended before the
// centre was ready.
int early_seconds(const call_report& call, const page_loss& loss, line_time_ns second);

// Sets n.fix and n.needs from n's outcome, its calls and what they lost, in `world`.
void find_fixes(nickname_account& n, const account_world& world);

// One fix per run-wide setting that any nickname needs: the largest value needed, and every
// nickname that needs it, in group order.
std::vector<run_fix> run_fixes_of(const std::vector<nickname_account>& nicknames);

// What to write for a run-wide setting of `value`: "delay=14 in kvd.cfg".
std::string run_fix_text(run_setting setting, int value);
