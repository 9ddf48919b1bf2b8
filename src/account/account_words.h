// The words of the account that the report's formats share: the outcomes, the modem's result
// codes and the roles of the program's commands with their names, the reasons the simulated
// network gives for a loss, and the reasons for a nickname that was not paged.
#pragma once

#include "sim/phone_network.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

inline constexpr const char words_broken_off[] = "the run was broken off";
inline constexpr const char words_line_lost[] = "the line was lost";

// Why digits of a page, or the whole page, did not reach the pager.
const char* loss_text(loss_reason reason);

// What became of one nickname.
enum class outcome : std::uint8_t {
    paged,               // the centre took the digits the program built and the display shows
                         // them whole (simulated line)
    paged_part_lost,     // something reached the pager, but not all of it or not as built
    paged_message_lost,  // the pager was called, but the message part was lost before the
                         // call (its dictionary, message file or translation failed, or it
                         // was empty): a blank or header-only page
    not_paged,           // dialled, nothing reached the pager
    not_called,          // never dialled
    probably_not_paged,  // real line: the dial or the message command got a result other than OK
    keyed_not_confirmed, // real line: every command answered OK; the service does not confirm
};
inline constexpr std::size_t outcome_count = 7;

// "paged", "paged, part lost", "paged, message lost", "not paged", "not called",
// "probably not paged", "keyed, not confirmed".
const char* outcome_name(outcome o);
// Whether the outcome leaves the exit status at 0.
bool outcome_leaves_status_zero(outcome o);

// A Hayes modem's result codes, verbal (V1) and numeric (V0).
enum class result_code : std::uint8_t {
    none, // no result code came back
    ok,
    connect,
    ring,
    no_carrier,
    error,
    no_dialtone,
    busy,
    no_answer,
};

// "OK", "CONNECT", ..., "none".
const char* result_code_name(result_code code);
// The result code a line from the modem is (verbal or numeric, "CONNECT 1200" too), or none.
result_code read_result_code(std::string_view line);

// What a command line of the program does in a call, told from its text.
enum class command_role : std::uint8_t { init, dial, message, hang_up };

// "init", "dial", "message", "hang-up".
const char* command_role_name(command_role role);
