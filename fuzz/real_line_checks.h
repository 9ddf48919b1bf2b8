// What the account of a run on a real line must hold, whatever the modem answered: no
// nickname paged (only a simulation knows that), none not paged but by a lost line, "keyed,
// not confirmed" exactly when the first dial and message both got OK, a reason for every
// "probably not paged", totals that add up; and the report's lines, summary and page made of it.
#pragma once

#include <algorithm>
#include <string>

#include "account/account.h"
#include "fuzz_support.h"
#include "report/page.h"
#include "report/report_lines.h"
#include "report/summary.h"

namespace fuzz {

inline const command_answer* first_answer_of(const nickname_account& n, command_role role) {
    for (const command_answer& a : n.answers) {
        if (a.role == role) {
            return &a;
        }
    }
    return nullptr;
}

inline void check_real_line_nickname(const nickname_account& n, bool line_lost) {
    for (const command_answer& a : n.answers) {
        check(a.code == read_result_code(a.answer), "an answer not read as its code");
        check((a.code == result_code::none) == a.answer.empty(), "an answer kept without its code");
    }
    switch (n.result) {
    case outcome::paged:
    case outcome::paged_part_lost:
    case outcome::paged_message_lost:
        fail("a real line's nickname paged: only a simulation knows that");
    case outcome::not_paged:
        check(line_lost, "a real line's nickname not paged without a lost line");
        return;
    default:
        break;
    }
    if (line_lost || !n.reached) {
        return;
    }
    const command_answer* dial = first_answer_of(n, command_role::dial);
    const command_answer* message = first_answer_of(n, command_role::message);
    if (dial == nullptr) {
        check(n.result == outcome::not_called, "a nickname never dialled but called");
        return;
    }
    const bool dial_ok = dial->code == result_code::ok;
    const bool message_ok = message != nullptr && message->code == result_code::ok;
    check((n.result == outcome::keyed_not_confirmed) == (dial_ok && message_ok),
          "keyed, not confirmed, unlike the dial's and the message's answers");
    check(n.result != outcome::probably_not_paged || !n.reason.empty(),
          "probably not paged without a reason");
}

// After account_finish.
inline void check_real_line_account(const run_account& acc) {
    if (!acc.started) {
        return;
    }
    check(acc.real_line, "the account of a real line taken for a simulation");
    int counted = 0;
    for (const int by : acc.totals.by_outcome) {
        counted += by;
    }
    check(counted == acc.totals.nicknames && counted == static_cast<int>(acc.nicknames.size()),
          "totals that do not add up to the group");
    bool lost = false;
    for (const nickname_account& n : acc.nicknames) {
        lost = lost || std::any_of(n.timeline.begin(), n.timeline.end(), [](const auto& e) {
                   return e.kind == timeline_kind::line_lost;
               });
        check_real_line_nickname(n, lost);
        for (std::size_t k = 0; k < n.calls.size(); ++k) {
            (void)nickname_call_lines(n, k, true);
        }
        (void)outcome_lines(n, true, false);
    }
    (void)summary_lines(acc);
    const std::string html = page_html(page_of(acc));
    check(html.find("real line") != std::string::npos, "a real line's page that says not");
}

} // namespace fuzz
