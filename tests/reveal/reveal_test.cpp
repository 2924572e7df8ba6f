#include "sirds/reveal.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/image_read.h"
#include "program/depth_map.h"
#include "reveal_fixtures.h"
#include "scratch_directory.h"

namespace rdot {
namespace {

using testing::accuracy;
using testing::DepthTruth;
using testing::Fit;
using testing::RasterPicture;

PictureView view_of(const RasterPicture& picture) {
  return {picture.width, picture.height, picture.channels, picture.samples};
}

// ---- The program's own picture ------------------------------------------------------------------

// The built-in map's level of cell (c, r), from its text lines " v,v,...".
int program_level(int c, int r) {
  // A cell takes two characters, a separator and one digit, so cell 4 is read at index 9. Levels
  // of more than one digit would break this.
  const std::string_view line = built_in_depth_lines()[r];
  return line[1 + 2 * c] - '0';
}

TEST(RevealProgramPicture, FindsBothLevelsWhereTheMapHasThem) {
  const RasterImage file = read_image_file(RDOT_GOLDEN_DIR "/noon.png");
  const RasterPicture picture = testing::eight_bit(file);
  const RevealResult result = reveal_depth(view_of(picture), {.threads = 4});
  ASSERT_EQ(result.refusal, "");
  // The background repeats every 32 pixels, the two levels at 34 and 36: behind it.
  EXPECT_EQ(result.near_separation, 32);
  EXPECT_EQ(result.far_separation, 36);

  // The picture's map starts at (20, 20); a pair's level is the map's at its right end, 32 pixels
  // (one strip) plus 2 per level right of its left end, while reveal places depth at a pair's
  // midpoint: 16 + level pixels left of where the map has it.
  int cells = 0, right = 0;
  int seen[3] = {0, 0, 0};
  for (int r = 0; r < 20; ++r) {
    for (int c = 4; c < 32; ++c) {  // the first strip has no pairs
      const int level = program_level(c, r);
      const int x = 20 + 8 * c + 4 - (16 + level);
      const int y = 20 + 8 * r + 4;
      const int separation = (result.separation_sixteenths[y * 320 + x] + 8) / 16;
      ++cells;
      if (separation == 32 + 2 * level) ++right, ++seen[level];
    }
  }
  EXPECT_GE(right, cells * 95 / 100) << right << " of " << cells << " cells";
  EXPECT_GT(seen[1], 30);
  EXPECT_GT(seen[2], 30);
  // Grey: the background (nearest) white, level 2 (farthest) black, level 1 between.
  const auto grey_at = [&](int c, int r, int level) {
    return result.depth[(20 + 8 * r + 4) * 320 + 20 + 8 * c + 4 - (16 + level)];
  };
  EXPECT_EQ(grey_at(20, 9, 0), 255);  // background
  EXPECT_LE(grey_at(5, 4, 2), 8);     // the first letter's stem, but for the read's noise
  EXPECT_GT(grey_at(10, 10, 1), 64);  // the figure
  EXPECT_LT(grey_at(10, 10, 1), 192);
}

// ---- Pictures that are no stereograms -----------------------------------------------------------

TEST(RevealRefuses, PicturesWithoutARepeatingPeriod) {
  const int width = 640, height = 400;
  std::mt19937 random(7);
  RasterPicture noise{width, height, 3, {}}, gradient{width, height, 3, {}},
      blank{width, height, 1, {}}, stripes_too_narrow{12, 10, 1, {}};
  for (int i = 0; i < width * height * 3; ++i)
    noise.samples.push_back(static_cast<std::uint8_t>(random()));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // A photo-like picture: smooth light across it, a soft shape and fine grain.
      const double shade = 0.5 + 0.3 * std::sin(x / 90.0) * std::cos(y / 70.0) + 0.2 * x / width;
      for (int k = 0; k < 3; ++k)
        gradient.samples.push_back(static_cast<std::uint8_t>(std::clamp(
            255 * shade * (0.8 + 0.1 * k) + static_cast<int>(random() % 9) - 4, 0.0, 255.0)));
    }
  }
  blank.samples.assign(width * height, 200);
  // A wallpaper repeats with one period everywhere: no hidden shape. A depth map is no stereogram.
  RasterPicture wallpaper{width, height, 3, {}};
  std::vector<std::uint8_t> tile(97 * 3);
  for (std::uint8_t& v : tile)
    v = static_cast<std::uint8_t>(random());
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int k = 0; k < 3; ++k)
        wallpaper.samples.push_back(tile[(x % 97) * 3 + k]);
  const RasterPicture depth_map = testing::grey_picture(testing::sphere_depth(width, height));
  // Two wallpapers, one above the other, of periods that no separations of one depth range give.
  RasterPicture two_periods{width, height, 3, {}};
  std::vector<std::uint8_t> other(130 * 3);
  for (std::uint8_t& v : other)
    v = static_cast<std::uint8_t>(random());
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int k = 0; k < 3; ++k)
        two_periods.samples.push_back(y < height / 2 ? tile[(x % 50) * 3 + k]
                                                     : other[(x % 130) * 3 + k]);
  for (int i = 0; i < 120; ++i)
    stripes_too_narrow.samples.push_back(static_cast<std::uint8_t>(i % 3 * 100));
  struct Case {
    const char* name;
    const RasterPicture* picture;
    const char* reason;
  };
  for (const Case& c :
       {Case{"uniform noise", &noise, "no repeating period found"},
        Case{"photo-like gradient", &gradient, "no repeating period found"},
        Case{"blank", &blank, "blank"}, Case{"too small", &stripes_too_narrow, "too small"},
        Case{"wallpaper", &wallpaper, "no hidden shape: one plane"},
        Case{"depth map", &depth_map, "not a stereogram"},
        Case{"two periods", &two_periods, "several periods fit equally"}}) {
    SCOPED_TRACE(c.name);
    const RevealResult result = reveal_depth(view_of(*c.picture), {.threads = 3});
    EXPECT_FALSE(result.refusal.empty());
    EXPECT_NE(result.refusal.find(c.reason), std::string::npos) << result.refusal;
    EXPECT_TRUE(result.depth.empty());
  }
  // Forced, a picture it doubts gives its best guess and says why; one with no period still none.
  const RevealResult forced = reveal_depth(view_of(two_periods), {.threads = 3, .force = true});
  EXPECT_EQ(forced.refusal, "");
  EXPECT_NE(forced.warning.find("several periods fit equally"), std::string::npos)
      << forced.warning;
  EXPECT_EQ(forced.depth.size(), std::size_t{width} * height);
  EXPECT_NE(reveal_depth(view_of(noise), {.threads = 3, .force = true}).refusal, "");
}

// ---- Another tool's pictures --------------------------------------------------------------------

bool have_pamstereogram() {
  // The shell's command -v exits with 0 only if it finds the tool, and its output is discarded to
  // keep the test log quiet.
  return std::system("command -v pamstereogram >/dev/null 2>&1") == 0;
}

TEST(RevealPamstereogram, RecoversTheDepthOfItsPictures) {
  if (!have_pamstereogram()) GTEST_SKIP() << "pamstereogram is not installed (Debian: netpbm)";
  testing::ScratchDirectory scratch;
  const int width = 800, height = 500;
  const std::string pattern = scratch.at("pattern.ppm");
  testing::write_netpbm(pattern, testing::value_noise_pattern(120, 120, 5));
  struct Case {
    const char* name;
    DepthTruth truth;
    std::string options;
    bool cross_eyed = false;
  };
  const Case cases[] = {
      {"sphere, random dots", testing::sphere_depth(width, height), ""},
      {"steps, random dots", testing::steps_depth(width, height, 5), ""},
      {"ramp, random dots", testing::ramp_depth(width, height), ""},
      {"sphere, pattern", testing::sphere_depth(width, height), "-patfile " + pattern},
      {"steps, crossed eyes", testing::steps_depth(width, height, 4), "-crosseyed", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string map = scratch.at("map.pgm"), out = scratch.at("out.pam");
    // Every case reuses the same two file names: the map is overwritten here and the shell's
    // redirection truncates the output, so each case reads only its own picture.
    testing::write_netpbm(map, testing::grey_picture(c.truth));
    // The fixed seed makes the random dots the same on every run, and the resolution fixes the
    // repeat lengths that are checked below.
    const std::string command = "pamstereogram -randomseed 1 -dpi 72 " + c.options + " '" + map +
                                "' > '" + out + "' 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const RasterPicture picture = testing::eight_bit(read_image_file(out));
    // With crossed eyes a wider repeat looks nearer instead of farther, so the far plane's 92
    // pixels may turn up as either separation. That is why the check below takes the larger of the
    // two.
    const RevealResult result =
        reveal_depth(view_of(picture), {.cross_eyed = c.cross_eyed, .threads = 4});
    ASSERT_EQ(result.refusal, "");
    // 2.56 inches at 72 dpi: E = 184, far plane 92 pixels.
    EXPECT_NEAR(std::max(result.far_separation, result.near_separation), 92, 2);
    // The border is one widest repeat, which leaves out the side strips where a pixel may lack a
    // partner. Columns 92 to 707 of 800 remain.
    const Fit fit = accuracy(c.truth, result, 92);
    EXPECT_GE(fit.within, 0.95) << fit.measured << " pixels measured";
    // The fit accepts a negative slope, so a perfectly inverted depth would still score well on
    // within. Only the sign shows that near and far are the right way round.
    EXPECT_GT(fit.slope, 0) << "white must be near";
  }
}

// ---- Threads ------------------------------------------------------------------------------------

TEST(RevealThreads, SameResultForAnyThreadCount) {
  const RasterImage file = read_image_file(RDOT_GOLDEN_DIR "/noon.png");
  const RasterPicture picture = testing::eight_bit(file);
  const RevealResult one = reveal_depth(view_of(picture), {.threads = 1});
  ASSERT_EQ(one.refusal, "");
  // Neither 7 nor 16 divides the picture's 200 rows, so uneven shares of work are covered too. The
  // comparison is exact, with no tolerance for differences between thread counts.
  for (int threads : {2, 7, 16}) {
    const RevealResult many = reveal_depth(view_of(picture), {.threads = threads});
    EXPECT_EQ(many.depth, one.depth) << threads << " threads";
    EXPECT_EQ(many.separation_sixteenths, one.separation_sixteenths) << threads << " threads";
  }
}

}  // namespace
}  // namespace rdot
