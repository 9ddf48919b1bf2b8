// One pager call: reset the modem, dial the pager's number, wait for the paging centre, key
// header, message and footer as touch tones, stay on the line for the delay, hang up.
#pragma once

// Pages nickname i (1-based in the group). 0 when the call went through or Escape broke the
// run off (group_count is then 0); 1 when the modem did not answer a command.
int call_pager(int i);
