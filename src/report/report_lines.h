// The report's lines on standard error: for every nickname, once it is done, what each call
// delivered (what the pager shows first, the digits after it) and lost, or why it was not
// called or probably not paged; every line names the nickname and its number.
#pragma once

#include "account/account.h"

#include <string>
#include <string_view>
#include <vector>

// The lines for one call of the simulated network, each beginning with `lead` and the number
// the modem dialled (Shift-JIS, without line ends).
std::vector<std::string> call_lines(const call_report& call, std::string_view lead);

// A sink that writes every call's lines to standard error as the call ends, for a network
// that no run of the program stands behind (kvd-modem: no nicknames).
phone_network::report_sink stderr_call_lines();

// The lines of call `k` of nickname `n`, each beginning with the nickname and the number.
std::vector<std::string> nickname_call_lines(const nickname_account& n, std::size_t k,
                                             bool real_line);
// The line of a nickname whose outcome is decided, when the lines of its calls do not tell
// it (never called, or a real line, where only the modem's answers are known); `calls_told`
// says whether any call line was written.
std::vector<std::string> outcome_lines(const nickname_account& n, bool real_line, bool calls_told);
