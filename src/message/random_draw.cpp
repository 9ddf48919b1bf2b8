// The pseudo-random generator of the random message choice: the linear congruential generator
// of the C standard's example rand() (multiplier 1103515245, increment 12345, bits 16 to 30 of
// the state), so a seed always gives the same sequence as that well-known generator.
#include "message/random_draw.h"

namespace {

constexpr std::uint32_t multiplier = 1103515245;
constexpr std::uint32_t increment = 12345;
// The low bits of the state repeat with short periods; the value is taken from above them.
constexpr unsigned value_shift = 16;

std::uint32_t state = 1;

} // namespace

void random_seed(std::uint32_t seed) {
    state = seed;
}

std::uint32_t random_draw() {
    state = state * multiplier + increment;
    return (state >> value_shift) & random_draw_max;
}
