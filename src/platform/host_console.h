// The host's side of the DOS console: the terminal's keys and the break signals feed the
// machine's key queue (a break request arrives as Escape, as if typed), and console output
// is shown in the locale's character set.
#pragma once

#include <cstddef>
#include <cstdint>

class machine;

// Chooses the console's form (console_charset_setup), then puts the terminal in key-at-a-time
// mode and installs the break handling. False, after a line on standard error and with the
// host left alone, when KVDCONSOLE names no form. For the program only (tests leave the host
// alone).
bool host_console_setup();

// Moves what the host has for the keyboard into `m`'s key queue, as far as it has room: an
// Escape for a pending break request first, then the keys typed on the terminal. Called by
// the console input operations before they look at the queue.
void host_keys_pump(machine& m);

// The key a break request stands for.
inline constexpr std::uint8_t break_key = 0x1B;
