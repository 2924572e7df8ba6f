/*
 * Checks resampling, smoothing, text and cell maps on inputs small enough to work out the expected
 * depths by hand.
 */
#include <gtest/gtest.h>

#include "sirds/depth_field.h"

namespace rdot {
namespace {

TEST(DepthField, ResampleKeepsCornersAndInterpolates) {
  DepthField f{2, 1, {0, 65535}};
  const DepthField wide = resample_depth(f, 4, 2);
  ASSERT_EQ(wide.values.size(), 8u);
  EXPECT_EQ(wide.at(0, 0), 0);
  EXPECT_EQ(wide.at(3, 1), 65535);
  EXPECT_GT(wide.at(1, 0), 0);
  EXPECT_LT(wide.at(1, 0), wide.at(2, 0));
  EXPECT_EQ(resample_depth(f, 2, 1).values, f.values);
}

TEST(DepthField, SmoothingSoftensAStepAndKeepsFlats) {
  DepthField f{9, 1, {0, 0, 0, 0, 900, 900, 900, 900, 900}};
  // The expected values are means of three neighbours: (0 + 0 + 900) / 3 = 300 before the step and
  // (0 + 900 + 900) / 3 = 600 after it. The ends stay as they were.
  smooth_depth(f, 1);
  EXPECT_EQ(f.at(0, 0), 0);
  EXPECT_EQ(f.at(3, 0), 300);
  EXPECT_EQ(f.at(4, 0), 600);
  EXPECT_EQ(f.at(8, 0), 900);
}

TEST(DepthField, TextIsRaisedWhereTheGlyphsAre) {
  const DepthField f = text_depth("I", 80, 80);
  int raised = 0;
  for (const auto v : f.values)
    raised += v == 65535;
  EXPECT_GT(raised, 200);
  EXPECT_EQ(f.at(0, 0), 0);
  EXPECT_EQ(f.at(30, 40), 65535);  // on the I's stem (glyph columns 2 and 3, scale 6 from x = 16)
  EXPECT_EQ(f.at(45, 40), 0);      // beside it
  EXPECT_EQ(text_depth("   ", 50, 20).values, UnclearedVector<std::uint16_t>(1000, 0));
}

TEST(DepthField, CellsStretchedByNearestNeighbour) {
  // Each cell covers 2 by 2 pixels, so (3, 1) falls in the top right cell. Its level 1 of 2 gives
  // 32767.5, rounded up to 32768.
  const DepthField f = cell_depth({0, 1, 2, 0}, 2, 2, 2, 4, 4);
  EXPECT_EQ(f.at(0, 0), 0);
  EXPECT_EQ(f.at(3, 1), 32768);
  EXPECT_EQ(f.at(1, 2), 65535);
  EXPECT_EQ(f.at(3, 3), 0);
}

}  // namespace
}  // namespace rdot
