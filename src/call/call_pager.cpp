// The pager call sequence. Each command is followed by the one-second pause of modem_send and
// the answer check; the waits run in one-millisecond steps with an Escape poll after each, and
// a failed check polls once before the nickname is given up.
#include "call/call_pager.h"

#include "call/modem.h"
#include "call/timing.h"
#include "ground/run_state.h"
#include "platform/console.h"

#include <cstdint>
#include <cstdio>

namespace {

constexpr const char hang_up[] = "ath0\r";
// Hanging up while the dial command has left the modem in command state after ";".
constexpr const char hang_up_after_dial[] = "ath0;\r";
constexpr std::uint32_t steps_per_second = 1000;

// Sends a command and checks the answer: 0 answered, 1 not.
int exchange(const char* cmd) {
    modem_send(cmd);
    return modem_await_reply();
}

// Waits `seconds` in one-millisecond steps; true when Escape was pressed meanwhile.
bool escape_during(std::int16_t seconds) {
    const std::uint32_t steps =
        seconds > 0 ? static_cast<std::uint32_t>(seconds) * steps_per_second : 0;
    for (std::uint32_t step = 0; step < steps; ++step) {
        wait_ms(1);
        if (esc_pressed()) {
            return true;
        }
    }
    return false;
}

// Ends the run at an Escape: the hang-up of that point (if any), then the break message.
int break_off(const char* nickname, const char* hang_up_cmd) {
    rs.group_count = 0;
    if (hang_up_cmd != nullptr) {
        exchange(hang_up_cmd);
    }
    con_printf("\nBell call break @ `%s'.\a\n", nickname);
    return 0;
}

// A failed check may mean that the line is gone for good, and a lost line asks for a break:
// an Escape waiting then ends the run at this failure, which a dead line would otherwise
// repeat for every later nickname without ever reaching the poll after a passed check.
int fail(const char* nickname) {
    if (esc_pressed()) {
        return break_off(nickname, nullptr);
    }
    return 1;
}

// A failed check after the number was dialled: hang up, so that no line stays off hook (the
// break's own hang-up when an Escape is waiting).
int fail_off_hook(const char* nickname) {
    if (esc_pressed()) {
        return break_off(nickname, hang_up);
    }
    exchange(hang_up);
    return 1;
}

} // namespace

int call_pager(int i) {
    const char* const nickname = rs.group_names[i - 1];
    std::snprintf(rs.line_a, line_capacity, "%s\r", rs.init_cmd);
    if (exchange(rs.line_a) != 0) {
        return fail(nickname);
    }
    if (esc_pressed()) {
        return break_off(nickname, nullptr);
    }
    // The closing ";" returns the modem to command state with the line still up, ready for
    // the message command.
    std::snprintf(rs.line_a, line_capacity, "atd%s%s;\r", rs.dial_type, rs.pager_number);
    if (exchange(rs.line_a) != 0) {
        return fail_off_hook(nickname);
    }
    // Once the call is up only tones reach the paging centre (and pulses have no "*" or "#"),
    // so the message is keyed as tones whatever the number was dialled with.
    std::snprintf(rs.line_a, line_capacity, "atdt%s%s%s;\r", rs.header, rs.translated, rs.footer);
    if (escape_during(rs.wait_s)) {
        return break_off(nickname, hang_up_after_dial);
    }
    if (exchange(rs.line_a) != 0) {
        return fail_off_hook(nickname);
    }
    if (escape_during(rs.delay_s)) {
        return break_off(nickname, hang_up);
    }
    if (exchange(hang_up) != 0) {
        return fail(nickname);
    }
    return 0;
}
