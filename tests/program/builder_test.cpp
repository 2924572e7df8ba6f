// The stereogram builder on small custom maps: what the tiling leaves, how each level shifts the
// picture, where fresh colours survive, the right edge, and the markers.

#include <cmath>

#include "display/glyphs.h"
#include "display/text_and_keyboard.h"
#include "picture_fixture.h"
#include "program/stereogram_builder.h"

namespace rdot {
namespace {

// The colour the random draw gives for the value r, computed from the draw's definition.
int drawn_colour(double r) {
  constexpr std::array<int, 4> colours = {0, 15, 12, 10};
  return colours[static_cast<int>(std::floor(3.0 * r + double{0.3f}))];
}

using BuilderTest = PictureTest;

TEST_F(BuilderTest, NothingToReshapeLeavesTheTiledBackgroundAndDrawsNothing) {
  struct Case {
    const char* name;
    std::int16_t level;  // written into map rows 10 to 12
    std::int16_t max_depth;
  };
  for (const Case& c : {Case{"zero map, max_depth 0", 0, 0}, Case{"zero map, max_depth 2", 0, 2},
                        Case{"level-1 cells, max_depth 0", 1, 0}}) {
    SCOPED_TRACE(c.name);
    fill_map(0, 31, 10, 12, c.level);
    program.max_depth = c.max_depth;
    display().frame.fill(5);  // the build starts with a clear
    const RandomState before = program.random;

    build();

    for (int y = 0; y < screen_height; ++y) {
      for (int x = 0; x < screen_width; ++x)
        ASSERT_EQ(pixel(x, y), tiled(x, y)) << x << "," << y;
    }
    EXPECT_EQ(program.random.state, before.state);
  }
}

// Every cell of a band of map rows at one level: each pixel of strips 1 to 7 repeats the pixel one
// period plus the shift to its left, no fresh colour survives, and the rest stays as tiled.
TEST_F(BuilderTest, UniformBandRepeatsThePixelOnePeriodPlusTheShiftToItsLeft) {
  struct Case {
    std::int16_t level;
    int first_map_row, last_map_row;
  };
  for (const Case& c : {Case{1, 10, 12}, Case{2, 0, 19}}) {
    SCOPED_TRACE(::testing::Message() << "level " << c.level);
    program.depth_map = {};
    fill_map(0, 31, c.first_map_row, c.last_map_row, c.level);
    program.max_depth = c.level;
    program.random = {};
    const int shift = 2 * c.level;
    const int first_y = 20 + 8 * c.first_map_row;
    const int last_y = 20 + 8 * c.last_map_row + 7;

    build();

    for (int y = 0; y < screen_height; ++y) {
      const bool in_band = y >= first_y && y <= last_y;
      for (int x = 0; x < screen_width; ++x) {
        const int rel = x - 20;
        if (in_band && rel >= 32 + shift && rel < 256) {
          ASSERT_EQ(pixel(x, y), pixel(x - 32 - shift, y)) << x << "," << y;
          ASSERT_FALSE(is_fresh_colour(pixel(x, y))) << x << "," << y;
        } else {
          // Strip 0, the first `shift` pixels of strip 1, the rows outside the band, and
          // everything outside the picture (x < 20, x >= 276) stay as tiled.
          ASSERT_EQ(pixel(x, y), tiled(x, y)) << x << "," << y;
        }
      }
    }
    // One draw for each collected pixel with P - S >= 0: 32 - S of them per strip.
    const int rows = last_y - first_y + 1;
    EXPECT_EQ(program.random.state, advanced({}, rows * 7 * (32 - shift)).state);
  }
}

// Map columns 12 to 15 are the cells one strip to the right of strip 2: strip 2 is collected
// whole and its stamps, shifted by 2, reach every later strip.
TEST_F(BuilderTest, LevelOneBlockUnderStripThreeRotatesTheTileInStripsThreeToSeven) {
  fill_map(12, 15, 0, 19, 1);
  program.max_depth = 1;

  build();

  for (int y = 0; y < screen_height; ++y) {
    for (int x = 0; x < screen_width; ++x) {
      const int rel = x - 20;
      int expected = tiled(x, y);
      if (y >= 20 && y <= 179 && rel >= 3 * 32 + 2 && rel < 256) {
        expected = program.tile.at((rel % 32 + 30) % 32, (y - 20) % 40);
      }
      ASSERT_EQ(pixel(x, y), expected) << x << "," << y;
    }
  }
  EXPECT_EQ(program.random.state, advanced({}, 160 * 30).state);
}

// A level-1 cell and a level-2 cell in the same source strip (map columns 9 and 11 of map row 0,
// strip 1's pixels 8 to 15 and 24 to 31): the draws go by row, then level, then descending P, and
// only the S draws at each run's left edge survive, filling the gap the shift opens.
TEST_F(BuilderTest, FreshColoursFillTheGapAtEachRunsLeftEdgeInDrawOrder) {
  program.depth_map.at(9, 0) = 1;
  program.depth_map.at(11, 0) = 2;
  program.max_depth = 2;
  program.random.state = 4242;
  RandomState stream = program.random;

  build();

  for (int y = 20; y <= 27; ++y) {
    SCOPED_TRACE(::testing::Message() << "row " << y);
    std::array<int, 16> draw{};  // this row's draws: 8 for level 1, then 8 for level 2
    for (int& colour : draw)
      colour = drawn_colour(next_random(stream));
    auto t = [&](int p) { return program.tile.at(p, (y - 20) % 40); };

    for (int strip = 0; strip < 8; ++strip) {
      std::array<int, 32> expected{};
      for (int p = 0; p < 32; ++p)
        expected[p] = t(p);
      if (strip >= 2) {
        // Level 1, P = 15 down to 8: the draws of P = 9 and 8 survive in entries 7 and 6.
        expected[8] = draw[7];
        expected[9] = draw[6];
        for (int p = 10; p <= 17; ++p)
          expected[p] = t(p - 2);
        // Level 2, P = 31 down to 24: the draws of P = 27 to 24 survive in entries 23 to 20.
        for (int p = 24; p <= 27; ++p)
          expected[p] = draw[8 + 4 + (27 - p)];
        for (int p = 28; p <= 31; ++p)
          expected[p] = t(p - 4);
      }
      // The level-2 stamp of the previous strip spills into this strip's first four pixels.
      if (strip >= 3) {
        for (int p = 0; p <= 3; ++p)
          expected[p] = t(p + 28);
      }
      for (int p = 0; p < 32; ++p) {
        ASSERT_EQ(pixel(20 + 32 * strip + p, y), expected[p]) << "strip " << strip << " P " << p;
      }
    }
    // The last strip's level-2 stamps past relative x 255 are dropped, not wrapped or spilled.
    for (int x = 0; x < 20; ++x)
      ASSERT_EQ(pixel(x, y), 0) << x;
    for (int x = 276; x < screen_width; ++x)
      ASSERT_EQ(pixel(x, y), 0) << x;
  }
  EXPECT_EQ(program.random.state, stream.state) << "no draws beyond 16 per row of map row 0";
  for (int y = 28; y < screen_height; ++y) {
    for (int x = 0; x < screen_width; ++x)
      ASSERT_EQ(pixel(x, y), tiled(x, y)) << x << "," << y;
  }
}

// After the build the strip buffer holds the last strip's collection: map columns 29 and 30
// (positions 8 to 23 of strip 6) at level 2 in the last map row, read from the screen with fresh
// colours in the four entries left of them; with those cells one map row higher, the last row's
// strips collect nothing and leave it empty.
TEST_F(BuilderTest, StripBufferHoldsTheLastStripsCollection) {
  for (const int map_row : {19, 18}) {
    SCOPED_TRACE(::testing::Message() << "map row " << map_row);
    program.depth_map = {};
    fill_map(29, 30, map_row, map_row, 2);
    program.max_depth = 2;
    program.strip_buffer.fill(7);

    build();

    constexpr int strip_x = 6 * 32 + 20, y = 179;
    for (int p = 0; p < strip_width; ++p) {
      const int entry = program.strip_buffer[p];
      if (map_row == 18 || p < 4 || p > 23) {
        EXPECT_EQ(entry, -1) << p;
      } else if (p < 8) {
        EXPECT_TRUE(is_fresh_colour(entry)) << p << ": " << entry;
      } else {
        EXPECT_EQ(entry, pixel(strip_x + p, y)) << p;
      }
    }
  }
}

TEST_F(BuilderTest, BuiltInMapLeavesFlatRowsStripZeroAndTheMarginsAsTiled) {
  load_depth_map(program.number_list, program.depth_map, program.max_depth);
  build();

  int changed = 0;
  for (int y = 0; y < screen_height; ++y) {
    const int rel_y = y - 20;
    const bool flat_row = rel_y < 16 || (rel_y >= 64 && rel_y < 80) || rel_y >= 152;
    for (int x = 0; x < screen_width; ++x) {
      const bool strip_0_or_margin = x < 52 || x >= 276;
      if (flat_row || strip_0_or_margin) {
        ASSERT_EQ(pixel(x, y), tiled(x, y)) << x << "," << y;
      } else if (pixel(x, y) != tiled(x, y)) {
        ++changed;
      }
    }
  }
  EXPECT_GT(changed, 1000) << "the hidden shape reshaped the picture";
}

TEST_F(BuilderTest, MarkersStandAtColumnsFifteenAndNineteenOfRowOne) {
  display().frame.fill(5);
  set_text_colour(display(), 10);
  locate(display(), 12, 7);

  show_markers(program.parameters, display());

  const Glyph& shade = glyph_for(177);
  for (int column = 1; column <= 40; ++column) {
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) {
        int expected = 5;  // cells after the second marker are not written
        if (column == 15 || column == 19) {
          expected = (shade[y] & (0x80 >> x)) ? 15 : 0;
        } else if (column < 19) {
          expected = 0;  // the spaces that tab_to writes
        }
        ASSERT_EQ(pixel(8 * (column - 1) + x, y), expected) << "column " << column;
      }
    }
  }
  for (int y = 8; y < screen_height; ++y) {
    for (int x = 0; x < screen_width; ++x)
      ASSERT_EQ(pixel(x, y), 5) << x << "," << y;
  }
  EXPECT_EQ(display().cursor.row, 1);
  EXPECT_EQ(display().cursor.column, 1);
  EXPECT_EQ(display().text_foreground, 15);
}

}  // namespace
}  // namespace rdot
