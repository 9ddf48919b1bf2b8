// Millisecond waits counted in horizontal retraces of the display, and the Escape poll of
// the console: the program's only means of waiting and of reading the keyboard.
#pragma once

#include <cstdint>

// Busy-waits `ms` milliseconds by counting the display's horizontal blanking pulses at the
// rate that the BIOS work area's display flags select; 0 returns at once.
void wait_ms(std::uint16_t ms);

// True when a key was waiting and it was Escape; takes at most one key, never waits.
bool esc_pressed();
