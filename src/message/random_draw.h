// The pseudo-random generator of the random message choice: a linear congruential generator
// with the run-time library's classic constants, giving values 0 to 32767.
#pragma once

#include <cstdint>

constexpr std::uint32_t random_draw_max = 32767;

void random_seed(std::uint32_t seed);
// The next value, 0 to random_draw_max.
std::uint32_t random_draw();
