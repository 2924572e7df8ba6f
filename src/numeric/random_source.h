// The random source and the time of day that seeds it.
//
// RandomState is a 24-bit linear congruential generator held as a plain value, so a run or a test
// owns its own source and can repeat it. Its state is always 0 to 16777215 after any operation
// here; it starts at 327680 and has full period (every state once in 2^24 steps). Seeding replaces
// bits 8 to 23 of the state from a double and keeps bits 0 to 7, so the same seed can start
// different sequences after different numbers of draws.
#pragma once

#include <cstdint>

namespace rdot {

struct RandomState {
  std::uint32_t state = 327680;  // 24-bit
};

// Seconds since midnight of a clock reading, N / 100 for N = ((h x 60 + m) x 60 + s) x 100 + c,
// rounded once to the nearest single (ties to even) and widened exactly: 43200 at 12:00:00.00,
// 86399.9921875 at 23:59:59.99.
// REQUIRES: 0 <= hours <= 23, 0 <= minutes <= 59, 0 <= seconds <= 60 (a leap second),
// 0 <= hundredths <= 99.
double time_of_day_seconds(int hours, int minutes, int seconds, int hundredths);

// Bits 8 to 23 of the state become (bits 32 to 47) XOR (bits 48 to 63) of the IEEE 754 pattern
// of `seed`; bits 0 to 7 keep their value.
void seed_random(RandomState& random, double seed);

// Advances the state to (214013 x state + 2531011) mod 2^24 and returns state / 2^24, a single in
// [0, 1 - 2^-24] (exact: the quotient carries the state's 24 bits).
// The state after `state`: (214013 x state + 2531011) mod 2^24.
constexpr std::uint32_t next_random_state(std::uint32_t state) {
  // Unsigned arithmetic wraps mod 2^32, a multiple of 2^24, so the low 24 bits come out right.
  return (214013u * state + 2531011u) & 0xFFFFFFu;
}

inline double next_random(RandomState& random) {
  random.state = next_random_state(random.state);
  return static_cast<double>(random.state) * 0x1p-24;
}

}  // namespace rdot
