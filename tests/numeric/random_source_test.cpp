#include "numeric/random_source.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "numeric/conversions.h"

namespace rdot {
namespace {

// Known sequences: an optional seeding, then the states that next_random leaves, each returned
// as state / 2^24 exactly.
TEST(RandomSourceTest, KnownSeedsAndSteps) {
  struct Case {
    const char* name;
    std::uint32_t start;
    std::optional<double> seed;
    std::uint32_t seeded;
    std::vector<std::uint32_t> steps;
  };
  const Case cases[] = {
      {"noon clock", 327680, 43200.0, 5825792, {15724483, 5217146, 15873109}},
      {"zero seed", 327680, 0.0, 0, {2531011}},
      {"lowest state", 0, std::nullopt, 0, {2531011}},
      {"highest state", 16777215, std::nullopt, 16777215, {2316998}},
      // Bits 0 to 7 survive seeding: 0x58E5 lands above the old low byte 0xAB.
      {"low byte kept", 0x1234AB, 43200.0, 0x58E5AB, {}},
      // The sign bit is in bits 48 to 63: 0x1800 ^ 0xC0E5.
      {"negative seed", 327680, -43200.0, 0xD8E500, {}},
      // 0.1 is 3FB999999999999A: only 0x9999 ^ 0x3FB9 counts, the low 32 bits do not.
      {"low bits ignored", 327680, 0.1, 0xA62000, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RandomState random{c.start};
    if (c.seed) seed_random(random, *c.seed);
    EXPECT_EQ(random.state, c.seeded);
    for (const std::uint32_t state : c.steps) {
      const double value = next_random(random);
      EXPECT_EQ(random.state, state);
      EXPECT_EQ(value, std::ldexp(static_cast<double>(state), -24));
    }
  }
}

TEST(RandomSourceTest, SeedingFromTheClockAtNoon) {
  RandomState random;
  seed_random(random, time_of_day_seconds(12, 0, 0, 0));
  EXPECT_EQ(random.state, 5825792u);
  EXPECT_NEAR(next_random(random), 0.9373, 1e-4);
}

// The recurrence visits every state once: being a bijection, it first returns to its start after
// exactly 2^24 steps only if the cycle holds all states. Every value is state / 2^24, below 1.
TEST(RandomSourceTest, FullPeriodWithValuesBelowOne) {
  RandomState random;
  const std::uint32_t start = random.state;
  std::uint32_t early_returns = 0;
  std::uint32_t bad_values = 0;
  double largest = 0.0;
  for (std::uint32_t step = 1; step <= (1u << 24); ++step) {
    const double value = next_random(random);
    if (value != static_cast<double>(random.state) * 0x1p-24 || !(value < 1.0)) ++bad_values;
    if (value > largest) largest = value;
    if (random.state == start && step < (1u << 24)) ++early_returns;
  }
  EXPECT_EQ(random.state, start);
  EXPECT_EQ(early_returns, 0u);
  EXPECT_EQ(bad_values, 0u);
  EXPECT_EQ(largest, 16777215.0 / 16777216.0);
}

TEST(TimeOfDayTest, KnownReadings) {
  struct Case {
    int h, m, s, c;
    double seconds;
  };
  const Case cases[] = {
      {0, 0, 0, 0, 0.0},
      {12, 0, 0, 0, 43200.0},
      {23, 59, 59, 99, 86399.9921875},
      {0, 0, 0, 1, 0.00999999977648258209228515625},
      {1, 2, 3, 4, single(3723.04f)},
      {18, 12, 15, 50, 65535.5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(time_of_day_seconds(c.h, c.m, c.s, c.c), c.seconds)
        << c.h << ":" << c.m << ":" << c.s << "." << c.c;
  }
}

// The single nearest to n / 100 (ties to even), found with integers only: scale n by 2^k so that
// the quotient has 24 bits, and round the remainder.
double nearest_single_of_hundredths(std::int64_t n) {
  if (n == 0) return 0.0;
  int k = 0;
  while ((n << k) < (std::int64_t{100} << 23))
    ++k;
  const std::int64_t quotient = (n << k) / 100;
  const std::int64_t twice_remainder = 2 * ((n << k) % 100);
  const bool up = twice_remainder > 100 || (twice_remainder == 100 && quotient % 2 == 1);
  return std::ldexp(static_cast<double>(quotient + (up ? 1 : 0)), -k);
}

// Every reading of a day (with a leap second) is rounded once: no double rounding on the way.
TEST(TimeOfDayTest, EveryReadingIsTheNearestSingle) {
  int mismatches = 0;
  for (int h = 0; h < 24; ++h) {
    for (int m = 0; m < 60; ++m) {
      for (int s = 0; s <= 60; ++s) {
        for (int c = 0; c < 100; ++c) {
          const std::int64_t n = ((h * 60 + m) * 60 + s) * 100 + c;
          if (time_of_day_seconds(h, m, s, c) != nearest_single_of_hundredths(n)) {
            if (++mismatches <= 5) ADD_FAILURE() << h << ":" << m << ":" << s << "." << c;
          }
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace rdot
