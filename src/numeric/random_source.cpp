#include "numeric/random_source.h"

#include <bit>
#include <cstdint>

#include "numeric/conversions.h"

namespace rdot {

double time_of_day_seconds(int hours, int minutes, int seconds, int hundredths) {
  const std::int64_t n =
      ((static_cast<std::int64_t>(hours) * 60 + minutes) * 60 + seconds) * 100 + hundredths;
  // The double quotient is n / 100 rounded to 53 bits, and rounding it again to 24 bits gives the
  // once-rounded single: a second rounding can only go wrong when the double lands on a midpoint
  // between singles that the exact value is not on, and that needs a run of 28 equal bits right
  // after the 24th. For n below 2^24 those bits lie past the binary point's first 2 bits, where
  // n / 100 = n / (4 x 25) is either exact or repeats with period 20, so no such run exists.
  return store_single(static_cast<double>(n) / 100.0);
}

void seed_random(RandomState& random, double seed) {
  const auto pattern = std::bit_cast<std::uint64_t>(seed);
  const auto high = static_cast<std::uint32_t>((pattern >> 32) ^ (pattern >> 48)) & 0xFFFFu;
  random.state = (high << 8) | (random.state & 0xFFu);
}

}  // namespace rdot
