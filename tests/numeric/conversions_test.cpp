#include "numeric/conversions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

#include "run_error.h"

namespace rdot {
namespace {

using testing::run_error_of;

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

TEST(StoreSingleTest, RoundsToNearestTiesToEven) {
  struct Case {
    double value, stored;
  };
  const Case cases[] = {
      {0.3, single(0.3f)},
      {43200.0, 43200.0},
      {1.0 + 0x1p-24, 1.0},                      // halfway: to the even neighbour 1
      {1.0 + 3 * 0x1p-24, 1.0 + 0x1p-22},        // halfway: to the even neighbour above
      {1.0 + 0x1p-24 + 0x1p-40, 1.0 + 0x1p-23},  // just past halfway
      {-(1.0 + 0x1p-24), -1.0},
      {0x1.fffffefffffffp127, 0x1.fffffep127},  // just below the overflow threshold
      {0x1p-150, 0.0},                          // halfway to the smallest subnormal: to 0
  };
  for (const Case& c : cases)
    EXPECT_EQ(store_single(c.value), c.stored) << c.value;
}

TEST(StoreSingleTest, OverflowAndInvalidValuesRaiseOverflow) {
  for (const double value : {0x1.ffffffp127, -0x1.ffffffp127, 1e300, kInfinity, -kInfinity, kNan}) {
    EXPECT_EQ(run_error_of([&] { store_single(value); }), ErrorCode::overflow) << value;
  }
}

TEST(ToInt16Test, RoundsToNearestTiesToEven) {
  struct Case {
    double x;
    std::int16_t result;
  };
  const Case cases[] = {
      {0.0, 0},   {0.5, 0},         {1.5, 2},         {2.5, 2},           {3.5, 4},
      {-0.5, 0},  {-2.5, -2},       {-3.5, -4},       {2.4999999, 2},     {2.5000001, 3},
      {-1.2, -1}, {32767.4, 32767}, {32766.5, 32766}, {-32768.5, -32768}, {-32767.5, -32768},
  };
  for (const Case& c : cases)
    EXPECT_EQ(to_int16(c.x), c.result) << c.x;
}

TEST(ToInt16Test, OutOfRangeRaisesOverflow) {
  for (const double x :
       {32767.5, 32768.0, -32768.5000001, -32769.0, 1e10, kInfinity, -kInfinity, kNan,
        // Around and beyond 2^51 and -1.5 x 2^52, where rounding by adding 1.5 x 2^52 breaks down.
        0x1p51, -0x1p51, 0x1p52 + 5, -6755399441055744.0, -6755399441055745.0, 1e300, -1e300}) {
    EXPECT_EQ(run_error_of([&] { to_int16(x); }), ErrorCode::overflow) << x;
  }
}

TEST(ToInt32Test, RoundsToNearestTiesToEvenOverTheFullRange) {
  struct Case {
    double x;
    std::int32_t result;
  };
  const Case cases[] = {
      {2.5, 2},
      {-3.5, -4},
      {40000.4, 40000},
      {2147483647.4, 2147483647},
      {2147483646.5, 2147483646},
      {-2147483648.5, std::numeric_limits<std::int32_t>::min()},
      {-2147483647.5, std::numeric_limits<std::int32_t>::min()},
  };
  for (const Case& c : cases)
    EXPECT_EQ(to_int32(c.x), c.result) << c.x;
}

TEST(ToInt32Test, OutOfRangeRaisesOverflow) {
  for (const double x :
       {2147483647.5, 2147483648.0, -2147483648.5 - 0x1p-21, -1e12, kInfinity, -kInfinity, kNan,
        0x1p51, -0x1p51, 0x1p52 + 5, -6755399441055744.0, -6755399441055745.0, 1e300, -1e300}) {
    EXPECT_EQ(run_error_of([&] { to_int32(x); }), ErrorCode::overflow) << x;
  }
}

TEST(FloorRealTest, RoundsTowardMinusInfinity) {
  struct Case {
    double x, floor;
  };
  const Case cases[] = {
      {2.0, 2.0},     {2.7, 2.0},   {-2.0, -2.0},         {-2.5, -3.0},
      {0.3, 0.0},     {-0.3, -1.0}, {1.0 - 0x1p-24, 0.0}, {3.0 - 0x1p-24 + 0x1p-25, 2.0},
      {1e300, 1e300},
  };
  for (const Case& c : cases)
    EXPECT_EQ(floor_real(c.x), c.floor) << c.x;
}

// The colour draw floors 3 x r + 0.3 for r = k / 2^24. 0.3 as a single is 5033165 / 2^24, so the
// exact index is (3k + 5033165) / 2^24 in integers; the real evaluation must agree for every k.
TEST(FloorRealTest, ColourDrawSumIsExactForEveryRandomValue) {
  ASSERT_EQ(single(0.3f) * 0x1p24, 5033165.0);
  int mismatches = 0;
  for (std::uint32_t k = 0; k < (1u << 24); ++k) {
    const double r = static_cast<double>(k) * 0x1p-24;
    const std::int16_t index = to_int16(floor_real(single(3.0f) * r + single(0.3f)));
    if (index != static_cast<std::int16_t>((3u * k + 5033165u) >> 24)) ++mismatches;
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(IntDivideTest, TruncatesTowardZero) {
  struct Case {
    std::int32_t a, b, quotient;
  };
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  const Case cases[] = {
      {-9, 8, -1},     {9, -8, -1},  {-9, -8, 1},  {159, 8, 19},          {7, 8, 0},
      {-7, 8, 0},      {-16, 8, -2}, {-15, 8, -1}, {kMin, 8, -268435456}, {kMin, 1, kMin},
      {kMin, kMin, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(int_divide(c.a, c.b), c.quotient) << c.a << " / " << c.b;
}

// A zero divisor and the one quotient outside the range raise error 6 instead of trapping.
TEST(IntDivideTest, ZeroDivisorAndTheUnrepresentableQuotientRaiseOverflow) {
  constexpr std::int32_t min = std::numeric_limits<std::int32_t>::min();
  const std::pair<std::int32_t, std::int32_t> cases[] = {{min, -1}, {0, 0},   {1, 0},
                                                         {-1, 0},   {min, 0}, {2147483647, 0}};
  for (const auto& [a, b] : cases) {
    // Captured by copy under new names: clang 14 cannot capture structured bindings.
    EXPECT_EQ(run_error_of([x = a, y = b] { int_divide(x, y); }), ErrorCode::overflow)
        << a << " / " << b;
  }
  EXPECT_EQ(int_divide(std::numeric_limits<std::int32_t>::min() + 1, -1), 2147483647);
}

}  // namespace
}  // namespace rdot
