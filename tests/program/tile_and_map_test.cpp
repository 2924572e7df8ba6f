// The background tile's draws and preview, and the built-in depth map.

#include <array>
#include <cmath>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/run_error.h"
#include "numeric/number_list.h"
#include "picture_fixture.h"
#include "run_error.h"

namespace rdot {
namespace {

using TileTest = PictureTest;

// The k-th trial's tile is made of draws 1280(k - 1) + 1 to 1280k, x outer and y inner, and each
// entry is previewed at (x + 20, y + 70).
TEST_F(TileTest, EachTrialTakesTheNext1280DrawsInColumnOrder) {
  seed_random(program.random, time_of_day_seconds(12, 0, 0, 0));
  RandomState stream = program.random;
  constexpr std::array<int, 5> colours = {0, 15, 12, 10, 9};

  for (int trial = 1; trial <= 3; ++trial) {
    SCOPED_TRACE(::testing::Message() << "trial " << trial);
    display().frame.fill(7);
    generate_tile(program.parameters, program.random, program.tile, display());
    std::array<int, 16> counts{};
    for (int x = 0; x < 32; ++x) {
      for (int y = 0; y < 40; ++y) {
        const int expected =
            colours[static_cast<int>(std::floor(3.0 * next_random(stream) + double{0.3f}))];
        ASSERT_EQ(program.tile.at(x, y), expected) << x << "," << y;
        ASSERT_EQ(pixel(x + 20, y + 70), expected) << x << "," << y;
        ++counts[expected];
      }
    }
    EXPECT_EQ(program.random.state, stream.state) << "exactly 1280 draws";
    EXPECT_EQ(counts[9], 0) << "light blue never occurs with the settled parameters";
    EXPECT_GT(counts[10], 0);
    // The preview touches nothing outside x = 20 to 51, y = 70 to 109.
    for (int y = 0; y < screen_height; ++y) {
      for (int x = 0; x < screen_width; ++x) {
        if (x >= 20 && x <= 51 && y >= 70 && y <= 109) continue;
        ASSERT_EQ(pixel(x, y), 7) << x << "," << y;
      }
    }
  }
}

// Whatever way a tile is drawn and plotted (in blocks, in lanes, a column or a pixel at a time),
// the tile, the preview and the random state are those of one draw and one pixel at a time, over
// two trials: scales and biases where every draw has a colour or not, inexact biases, and tile
// sizes whose draws are not a whole number of eights.
TEST(TileDrawTest, EveryWayOfDrawingMatchesOneDrawAndOnePixelAtATime) {
  struct Case {
    std::int16_t scale;
    double bias;
    int width, height;
  };
  const Case cases[] = {
      {3, double{0.3f}, 32, 40},  // the settled rule
      {4, 0.5, 32, 40},           // every colour of the table
      {-3, 3.9375, 32, 40},       // a negative scale
      {1, 0.0, 32, 40},           // a single colour
      {8, 0.0, 32, 40},           // indices without a colour leave the entry as it was
      {3, 0.3, 32, 40},           // a bias that is no whole number of units: real arithmetic
      {3, double{0.3f}, 7, 13},   // 91 draws
      {4, 0.5, 1, 5},             // fewer than eight draws
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.scale << " " << c.bias << " " << c.width << "x" << c.height);
    PictureParameters parameters = settled_parameters();
    parameters.random_scale = c.scale;
    parameters.random_bias = c.bias;
    parameters.tile_width = c.width;
    parameters.tile_height = c.height;
    HeadlessHost host;
    Display drawn(host, host), expected(host, host);
    set_screen_mode(drawn, 7);
    set_screen_mode(expected, 7);
    drawn.frame.fill(7);
    expected.frame.fill(7);
    RandomState random, expected_random;
    seed_random(random, time_of_day_seconds(12, 0, 0, 0));
    expected_random = random;
    Tile tile, expected_tile;
    for (int trial = 0; trial < 2; ++trial) {
      generate_tile(parameters, random, tile, drawn);
      for (int x = 0; x < c.width; ++x) {
        for (int y = 0; y < c.height; ++y) {
          if (const ColourDraw draw = draw_colour(parameters, expected_random); draw.has_colour) {
            expected_tile.at(x, y) = draw.colour;
          }
          set_pixel(expected, x + 20, y + 70, expected_tile.at(x, y));
        }
      }
      EXPECT_EQ(tile.cells, expected_tile.cells);
      EXPECT_EQ(drawn.frame, expected.frame);
      EXPECT_EQ(random.state, expected_random.state);
      EXPECT_EQ(drawn.frame_version, expected.frame_version);
    }
  }
}

// The colour draw's index is floor(random_scale x r + random_bias) for r = state / 2^24, whichever
// arithmetic the parameters take: here evaluated with a 64-bit significand, exact for all of these.
TEST(ColourDrawTest, IndexIsTheFloorOfTheScaledDrawPlusTheBias) {
  const struct {
    std::int16_t scale;
    double bias;
  } cases[] = {{3, single(0.3f)}, {3, single(-0.3f)},    {-3, single(0.3f)}, {0, single(2.75f)},
               {7, 0.5},          {1000, single(1e-3f)}, {5, 20000.5},       {-32, -0.125}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "scale " << c.scale << ", bias " << c.bias);
    PictureParameters parameters = settled_parameters();
    parameters.random_scale = c.scale;
    parameters.random_bias = c.bias;
    RandomState random;
    int mismatches = 0;
    for (int i = 0; i < 20000; ++i) {
      const ColourDraw draw = draw_colour(parameters, random);
      const long double r = static_cast<long double>(random.state) / 16777216.0L;
      const long double expected = std::floor(c.scale * r + static_cast<long double>(c.bias));
      if (draw.index != expected && ++mismatches <= 3) {
        ADD_FAILURE() << "state " << random.state << ": index " << draw.index << ", expected "
                      << expected;
      }
      const bool in_table = expected >= 0 && expected <= 4;
      EXPECT_EQ(draw.has_colour, in_table);
      if (in_table) {
        EXPECT_EQ(draw.colour, colour_table[static_cast<int>(expected)]);
      }
    }
  }
  // An index outside 16 bits is an overflow, on the integer path and the real one alike.
  for (const double bias : {100000.5, static_cast<double>(single(1e7f))}) {
    PictureParameters parameters = settled_parameters();
    parameters.random_bias = bias;
    RandomState random;
    EXPECT_THROW(draw_colour(parameters, random), RunError) << bias;
  }
}

// Where the rule finds that every index has a colour, a block of draws gives the colours and the
// final state of as many single draws; a rule with an index outside the table never says so.
TEST(ColourDrawTest, BlockOfDrawsMatchesSingleDrawsWhereEveryDrawHasAColour) {
  const struct {
    std::int16_t scale;
    double bias;
    bool always_coloured;
  } cases[] = {{3, single(0.3f), true},  {-3, single(4.5f), true},  {5, 0.0, true},
               {5, single(0.3f), false}, {3, single(-0.3f), false}, {0, single(2.75f), true},
               {7, 100000.5, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "scale " << c.scale << ", bias " << c.bias);
    PictureParameters parameters = settled_parameters();
    parameters.random_scale = c.scale;
    parameters.random_bias = c.bias;
    const ColourDrawRule rule(parameters);
    EXPECT_EQ(rule.always_coloured, c.always_coloured);
    if (!rule.always_coloured) continue;
    RandomState block, single_draws;
    std::array<std::uint8_t, 300> colours{};
    draw_colours(rule, block, colours.data() + colours.size() - 1, 300, -1);
    for (int i = 0; i < 300; ++i) {
      const ColourDraw draw = draw_colour(rule, single_draws);
      ASSERT_TRUE(draw.has_colour);
      EXPECT_EQ(colours[colours.size() - 1 - i], draw.colour) << "draw " << i;
    }
    EXPECT_EQ(block.state, single_draws.state);
  }
}

TEST(DepthMapTest, BuiltInMapLoadsItsCellsAndLargestLevel) {
  ProgramState program;
  load_depth_map(program.number_list, program.depth_map, program.max_depth);

  EXPECT_EQ(depth_at(program.depth_map, 5, 2), 2);
  EXPECT_EQ(depth_at(program.depth_map, 8, 10), 1);
  EXPECT_EQ(depth_at(program.depth_map, 0, 0), 0);
  EXPECT_EQ(depth_at(program.depth_map, 31, 19), 0);
  std::array<int, 3> counts{};
  for (int c = 0; c < depth_columns; ++c) {
    for (int r = 0; r < depth_rows; ++r) {
      const int level = depth_at(program.depth_map, c, r);
      ASSERT_TRUE(level >= 0 && level <= 2) << c << "," << r;
      ++counts[level];
      if (level == 2) {
        EXPECT_TRUE(r >= 2 && r <= 7) << c << "," << r;
      }
      if (level == 1) {
        EXPECT_TRUE(r >= 10 && r <= 18) << c << "," << r;
      }
      if (c <= 4 || c >= 30) {
        EXPECT_EQ(level, 0) << c << "," << r;
      }
    }
  }
  EXPECT_EQ(counts, (std::array<int, 3>{486, 86, 68}));
  EXPECT_EQ(program.max_depth, 2);

  // All 640 numbers were read: the list is exhausted.
  EXPECT_EQ(testing::run_error_of([&] { read_list_integer(program.number_list); }),
            ErrorCode::number_list_exhausted);

  // The same lines held elsewhere are read at run time: the same map, level and end position.
  const std::span<const std::string_view> built_in = built_in_depth_lines();
  const std::vector<std::string_view> copy(built_in.begin(), built_in.end());
  ProgramState elsewhere{NumberList(copy)};
  load_depth_map(elsewhere.number_list, elsewhere.depth_map, elsewhere.max_depth);
  EXPECT_EQ(elsewhere.depth_map.cells, program.depth_map.cells);
  EXPECT_EQ(elsewhere.max_depth, program.max_depth);
  EXPECT_EQ(elsewhere.number_list.line(), program.number_list.line());
  EXPECT_EQ(elsewhere.number_list.character(), program.number_list.character());

  // Read from one item in, the built-in list runs out before the last cell.
  ProgramState one_read;
  read_list_integer(one_read.number_list);
  EXPECT_EQ(testing::run_error_of([&] {
              load_depth_map(one_read.number_list, one_read.depth_map, one_read.max_depth);
            }),
            ErrorCode::number_list_exhausted);
}

// The largest level is a signed maximum starting from 0, over every cell.
TEST(DepthMapTest, LargestLevelOfCustomMaps) {
  struct Case {
    const char* name;
    std::int16_t fill;
    std::int16_t last_cell;  // the value of cell (31, 19), the last one read
    std::int16_t max_depth;
  };
  for (const Case& c : {Case{"all zero", 0, 0, 0}, Case{"all negative", -3, -1, 0},
                        Case{"one high cell last", 1, 7, 7}, Case{"zeros, one 1 last", 0, 1, 1}}) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> texts(depth_rows);
    for (int r = 0; r < depth_rows; ++r) {
      for (int col = 0; col < depth_columns; ++col) {
        const int value = (r == 19 && col == 31) ? c.last_cell : c.fill;
        texts[r] += col == 0 ? ' ' : ',';
        texts[r] += std::to_string(value);
      }
    }
    const std::vector<std::string_view> lines(texts.begin(), texts.end());
    ProgramState program{NumberList(lines)};
    load_depth_map(program.number_list, program.depth_map, program.max_depth);
    EXPECT_EQ(depth_at(program.depth_map, 31, 19), c.last_cell);
    EXPECT_EQ(depth_at(program.depth_map, 0, 0), c.fill);
    EXPECT_EQ(program.max_depth, c.max_depth);
  }
}

}  // namespace
}  // namespace rdot
