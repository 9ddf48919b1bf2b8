// The choice of the message for the current nickname: the command-line message overrides the
// directory's, and "/r=" followed by a file name draws one line at random from that file.
#pragma once

#include <cstdint>

// Copies rs.cmd_message (when given) into rs.message, then replaces a message of the form
// "/r=NAME" (any case) by a random line of NAME. Never fails: what it cannot do it reports,
// leaving rs.message as it was.
void choose_message();

// True when `message` has the form "/r=NAME" (any case): a message file to draw from.
bool names_message_file(const char* message);

// Replaces rs.message ("/r=NAME") by one message line of NAME drawn at random.
void pick_random_message();

// The clock that seeds the random choice, in seconds. The host's clock unless the program
// hands it another (the emulated machine's time of day, or a fixed clock in tests).
using time_source = std::uint32_t (*)();
void set_message_clock(time_source clock);
