// The records of the account of a run: for every nickname what the run, the line and the
// simulated network told of it and what became of it, the totals, and the fixes for the
// whole run; and the simulated world the fixes reckon with.
#pragma once

#include "account/account_words.h"
#include "sim/modem_settings.h"
#include "sim/phone_network.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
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

// A setting that holds for the whole run, and what one nickname needs of it.
enum class run_setting : std::uint8_t {
    delay,       // the delay of kvd.cfg, whole seconds
    tone_length, // the modem's S11: the length of a touch tone and of its gap, ms
};

struct setting_need {
    run_setting setting = run_setting::delay;
    int value = 0; // the least value that mends the nickname
};

// A change for the whole run, said once: the least value that mends every nickname it names.
struct run_fix {
    run_setting setting = run_setting::delay;
    int value = 0;
    std::string text;                   // "delay=14 in kvd.cfg"
    std::vector<std::size_t> nicknames; // 0-based, in group order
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
    std::string built;      // the digits of the message command: header, translation, footer
    std::string translated; // the message's own part of them
    // The first error line of the console between the lookup and the first command: the
    // dictionary, the message file or the translation failed, and the message part with it.
    std::string message_error;
    // Not defined because the read of names.kvd stopped at this line (a character without a
    // Shift-JIS form under KVDCHARSET); 0 when it did not stop.
    unsigned directory_stopped_at = 0;

    std::vector<call_report> calls;       // what the simulated network told of each call
    std::vector<command_answer> answers;  // every command and its result code
    std::vector<std::string> console;     // the console's error lines, as printed but without
                                          // the line breaks and the bell
    std::vector<timeline_entry> timeline; // every entry above, in time order

    bool done = false;    // the paging loop is through with it
    bool decided = false; // the outcome below is final
    outcome result = outcome::not_called;
    std::string reason; // why it is not paged (Shift-JIS); empty when paged
    std::string shown;  // what the pager shows (simulated line)
    std::string fix;    // the change to its own files (names.kvd, its message) that would
                        // page it, or empty
    std::vector<setting_need> needs; // what it needs of the settings of the whole run
};

struct run_totals {
    int nicknames = 0;
    std::array<int, outcome_count> by_outcome{};
};

struct run_account {
    bool real_line = false; // an outside line: no simulation, only the modem's answers
    bool started = false;   // the paging loop was reached
    bool line_lost = false; // the outside line was lost: nothing after it could be paged
    // Why the nicknames the loop never took were not called ("the run was broken off").
    std::string ended_by;
    std::vector<nickname_account> nicknames;
    run_totals totals;
    std::vector<run_fix> run_fixes; // after account_finish
};

// The simulated world as its settings make it (the modem's registers, the network's times):
// a dial cut off leaves no trace of how long it would have lasted, so its fix reckons with
// these.
struct account_world {
    modem_settings modem;
    network_settings network;
};
