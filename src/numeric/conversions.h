// Real arithmetic and the conversions from reals to integers.
//
// A real of the program is a single-precision value carried in a double: every real variable holds
// a single widened exactly, and expressions are evaluated in double. For this program's values
// (whole numbers well inside 16 bits, and sums of a few multiples of 2^-24 below 4) every
// intermediate result needs at most 26 significant bits, so double evaluation is exact and gives
// the results of a wider evaluation; a single is produced only where a real is stored
// (`store_single`). Every rounding here is to nearest, ties to even. A value that does not fit
// where it is stored raises error 6, "Overflow".
#pragma once

#include <cmath>
#include <cstdint>

#include "base/rounding.h"

namespace rdot {

namespace detail {
// Raises RunError(ErrorCode::overflow). Out of line so that the fast paths stay small.
[[noreturn]] void raise_overflow();

}  // namespace detail

// Widens a single-precision constant exactly: single(0.3f) is 0.300000011920928955078125, not the
// double nearest to 0.3.
inline constexpr double single(float value) {
  return value;
}

// The nearest single to `value` (ties to even), widened back to double. A value whose rounding
// would overflow the single range, an infinity or a NaN raises error 6.
inline double store_single(double value) {
  // 2^128 - 2^103 is halfway between the largest single and 2^128; from there up, values round to
  // infinity. Checking first also keeps the narrowing cast defined.
  if (!(std::fabs(value) < 0x1.ffffffp127)) detail::raise_overflow();
  return static_cast<float>(value);
}

// `x` rounded to the nearest whole number, ties to even (2.5 gives 2, -2.5 gives -2). A result
// outside -32768 to 32767, or a NaN, raises error 6.
inline std::int16_t to_int16(double x) {
  // The range test is made on the rounded value (so -32768.5 passes as -32768 and 32767.5 fails
  // as 32768); values that cannot be rounded come out far outside it.
  const std::int64_t rounded = rounded_or_far(x);
  if (static_cast<std::uint64_t>(rounded) + 32768u >= 65536u) detail::raise_overflow();
  return static_cast<std::int16_t>(rounded);
}

// As to_int16, with the range -2147483648 to 2147483647.
inline std::int32_t to_int32(double x) {
  const std::int64_t rounded = rounded_or_far(x);
  if (static_cast<std::uint64_t>(rounded) + 0x80000000u >= 0x100000000u) detail::raise_overflow();
  return static_cast<std::int32_t>(rounded);
}

// The largest whole number not above `x`, kept as a real.
inline double floor_real(double x) {
  return std::floor(x);
}

// a / b truncated toward zero (-9 by 8 gives -1, 9 by -8 gives -1). A zero divisor and the one
// quotient outside the 32-bit range, -2147483648 by -1, raise error 6.
inline std::int32_t int_divide(std::int32_t a, std::int32_t b) {
  // The hardware division would trap on both (SIGFPE), with or without assertions.
  if (b == 0 || (b == -1 && a == INT32_MIN)) detail::raise_overflow();
  return a / b;  // C++ division truncates toward zero
}

}  // namespace rdot
