// Rounding a double to the nearest whole number, ties to even, in two integer steps and one
// addition: the shared fast path of the numeric conversions and of the pixel calls.
//
// Both need the same trick and the same guarantee (exact for small values, far off for every value
// that is not), so it lives here once, below the layers that use it.
#pragma once

#include <bit>
#include <cfloat>
#include <cstdint>

namespace rdot {

// `x` rounded to the nearest whole number, ties to even, when |x| < 2^51; a number of magnitude
// 2^51 or more for every other double, infinities and NaN included. It counts how far
// x + 1.5 x 2^52 lies above 1.5 x 2^52 in representable doubles (mod 2^64): from 2^52 to 2^53
// those are the whole numbers, and the addition rounds to nearest-even (the default mode, which
// std::rint uses too). Cheaper than std::rint without SSE4.1.
inline std::int64_t rounded_or_far(double x) {
  static_assert(FLT_EVAL_METHOD == 0, "the rounding needs double evaluated as double");
  constexpr double shifter = 6755399441055744.0;  // 1.5 x 2^52
  return static_cast<std::int64_t>(std::bit_cast<std::uint64_t>(x + shifter) -
                                   std::bit_cast<std::uint64_t>(shifter));
}

}  // namespace rdot
