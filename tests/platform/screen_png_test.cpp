/*
 * Checks that write_png turns a buffer of colour indices into a correct PNG file, and that a
 * refused or failed write leaves the directory as it was. The picture tests build indices with
 * pattern(), write them, decode the file with read_png and compare it pixel by pixel with the
 * palette entry the source index selects. The fixture gives the tests a scratch directory, and
 * listing that directory exposes stray files as well as missing ones. Failures are captured as an
 * optional message through error_of, so a test can go on to inspect the directory afterwards.
 */
#include "platform/screen_png.h"

#include <png.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "display/palette.h"
#include "error_of.h"
#include "images.h"
#include "scratch_directory.h"

namespace rdot {
namespace {

namespace fs = std::filesystem;

using testing::PngImage;
using testing::read_png;

// Takes a pixel number, not a byte offset: pixels lie row by row at three bytes each, so callers
// pass row * width + column.
Rgb rgb_at(const PngImage& png, std::size_t pixel) {
  return {png.rgb[pixel * 3], png.rgb[pixel * 3 + 1], png.rgb[pixel * 3 + 2]};
}

// A picture in which every column and every row differs from its neighbours, with values above
// 15 whose low four bits are the colour.
std::vector<std::uint8_t> pattern(int width, int height) {
  // Widening one factor first makes the product a size_t rather than an int.
  std::vector<std::uint8_t> indices(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // One column to the right adds 7 to the low four bits, and one row down adds 4 or 2, so a
      // shifted or repeated line shows up as wrong colours. The (x >> 4) * 16 term touches only
      // the high bits: x = 20, y = 3 gives 140 + 9 + 16 + 1 = 166, which is colour 6.
      indices[y * width + x] = static_cast<std::uint8_t>(x * 7 + y * 3 + (x >> 4) * 16 + (y & 1));
    }
  }
  return indices;
}

// Not recursive: a subdirectory appears by name only. The set makes comparisons independent of the
// listing order.
std::set<std::string> names_in(const fs::path& directory) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

std::string contents_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class PngWriter : public ::testing::Test {
 protected:
  std::string file(const std::string& name) const { return scratch_.at(name); }

  testing::ScratchDirectory scratch_;
  // Initialised from scratch_, so it must stay declared after it.
  const fs::path& directory_ = scratch_.path();
};

TEST_F(PngWriter, RoundTripsEveryPixelAtEachScaleAndAspect) {
  const struct {
    int width, height, scale;
    bool aspect;
    int out_width, out_height;
  } cases[] = {
      {320, 200, 1, false, 320, 200}, {320, 200, 3, false, 960, 600}, {320, 200, 1, true, 320, 240},
      {320, 200, 2, true, 640, 480},  {640, 200, 1, false, 640, 200}, {7, 3, 16, true, 112, 57},
      {1, 1, 1, true, 1, 1},          {5, 2, 3, false, 15, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " scale " << c.scale
                                      << (c.aspect ? " aspect" : ""));
    const std::vector<std::uint8_t> indices = pattern(c.width, c.height);
    // The same name serves each case, so later cases also replace the picture before them; the
    // listing at the end expects that one file.
    const std::string path = file("picture.png");
    write_png(path, indices, c.width, c.height, {c.scale, c.aspect});
    const PngImage png = read_png(path);
    ASSERT_EQ(png.error, "");
    ASSERT_EQ(png.width, c.out_width);
    ASSERT_EQ(png.height, c.out_height);
    int wrong = 0;
    for (int r = 0; r < png.height; ++r) {
      // With aspect on, five source rows become six: at scale 1, output rows 0 to 5 come from
      // source rows 0, 0, 1, 2, 3, 4. Heights round down, so 3 rows at scale 16 give 57 (from
      // 57.6), and the last, r = 56, maps to 280 / 96 = 2, still inside the picture.
      const int source_row = c.aspect ? r * 5 / (6 * c.scale) : r / c.scale;
      for (int x = 0; x < png.width; ++x) {
        const Rgb want = palette[indices[source_row * c.width + x / c.scale] & 15];
        const Rgb got = rgb_at(png, static_cast<std::size_t>(r) * png.width + x);
        if (got.red != want.red || got.green != want.green || got.blue != want.blue) {
          // Reports three pixels at most, while the count goes on for the check below.
          if (++wrong <= 3) ADD_FAILURE() << "pixel (" << x << ", " << r << ") differs";
        }
      }
    }
    EXPECT_EQ(wrong, 0);
    // The 16 colours go in at 4 bits a pixel, two to a byte: the IHDR's bit depth.
    std::ifstream bytes(path, std::ios::binary);
    const std::vector<char> head((std::istreambuf_iterator<char>(bytes)), {});
    ASSERT_GT(head.size(), 25u);
    EXPECT_EQ(head[24], 4);
    EXPECT_EQ(head[25], PNG_COLOR_TYPE_PALETTE);
    EXPECT_EQ(png.pixel_size.has_value(), !c.aspect);
    if (!c.aspect && png.pixel_size) {
      // Each pixel 5 wide by 6 tall: a 320 x 200 picture then shows at 4:3.
      EXPECT_EQ(png.pixel_size->unit, PNG_RESOLUTION_UNKNOWN);
      // These are pixels per unit, so the ratio is the inverse of the pixel's shape: x = 6, y = 5
      // satisfies this line, and the next gives 4800 on both sides.
      EXPECT_EQ(png.pixel_size->x * 5, png.pixel_size->y * 6);
      EXPECT_EQ(320 * 3 * png.pixel_size->y, 200 * 4 * png.pixel_size->x);
    }
  }
  EXPECT_EQ(names_in(directory_), std::set<std::string>{"picture.png"});
}

// The screenshot's shape: whole blocks that show the screen at 4:3 in a viewer that ignores
// pHYs, and a pHYs chunk that says the file's pixels are square.
TEST_F(PngWriter, FourByThreeBlocksAreExactAndSquare) {
  // 320 x 200 becomes 1600 x 1200 and 640 x 200 becomes 3200 x 2400, both exactly 4:3.
  const struct {
    int width, height, block_width, block_height;
  } cases[] = {{320, 200, 5, 6}, {640, 200, 5, 12}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
    const PngOptions options = four_by_three_blocks(c.width, c.height);
    EXPECT_EQ(options.block_width, c.block_width);
    EXPECT_EQ(options.block_height, c.block_height);
    const std::vector<std::uint8_t> indices = pattern(c.width, c.height);
    const std::string path = file("blocks.png");
    write_png(path, indices, c.width, c.height, options);
    const PngImage png = read_png(path);
    ASSERT_EQ(png.error, "");
    ASSERT_EQ(png.width, c.width * c.block_width);
    ASSERT_EQ(png.height, c.height * c.block_height);
    EXPECT_EQ(png.width * 3, png.height * 4);
    int wrong = 0;
    for (int y = 0; y < png.height; ++y) {
      for (int x = 0; x < png.width; ++x) {
        // The division must come before the multiplication, since it picks the source row: with
        // blocks 6 tall, y = 13 reads row 2.
        const Rgb want = palette[indices[y / c.block_height * c.width + x / c.block_width] & 15];
        const Rgb got = rgb_at(png, static_cast<std::size_t>(y) * png.width + x);
        wrong += got.red != want.red || got.green != want.green || got.blue != want.blue;
      }
    }
    EXPECT_EQ(wrong, 0);
    ASSERT_TRUE(png.pixel_size.has_value());
    EXPECT_EQ(png.pixel_size->x, png.pixel_size->y);
  }
}

TEST_F(PngWriter, NewFileHasTheUsualPermissions) {
  // The mask belongs to the whole process, so it is fixed for a predictable result (0666 without
  // 022 is 0644) and put back before the first assertion can leave the test.
  const mode_t old_mask = ::umask(022);
  const std::string path = file("modes.png");
  const std::optional<std::string> failure =
      error_of([&] { write_png(path, pattern(4, 4), 4, 4, {}); });
  ::umask(old_mask);
  ASSERT_EQ(failure, std::nullopt);
  struct stat info;
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST_F(PngWriter, ReplacesAnExistingFileUnlessToldNotTo) {
  const std::string path = file("existing.png");
  // The temporary stream closes at the end of this statement, so the text is on disk before
  // write_png runs.
  std::ofstream(path) << "old contents";

  const std::optional<std::string> refused =
      error_of([&] { write_png(path, pattern(8, 8), 8, 8, {}, /*no_overwrite=*/true); });
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->find('\n'), std::string::npos);
  EXPECT_EQ(contents_of(path), "old contents");
  EXPECT_EQ(names_in(directory_), std::set<std::string>{"existing.png"});

  // The flag refuses only a name already taken; a new name is written as usual.
  write_png(file("fresh.png"), pattern(8, 8), 8, 8, {}, /*no_overwrite=*/true);
  EXPECT_EQ(read_png(file("fresh.png")).width, 8);

  write_png(path, pattern(8, 8), 8, 8, {});
  const PngImage replaced = read_png(path);
  EXPECT_EQ(replaced.error, "");
  EXPECT_EQ(replaced.width, 8);
  EXPECT_EQ(names_in(directory_), (std::set<std::string>{"existing.png", "fresh.png"}));
}

TEST_F(PngWriter, FailuresLeaveNothingBehind) {
  fs::create_directory(directory_ / "a_directory");
  const std::vector<std::uint8_t> good = pattern(10, 10);
  // Scaled 16 times it would be 32768 x 32768 pixels: more image data than the writer holds.
  const std::vector<std::uint8_t> huge(2048 * 2048);
  // The near misses sit just outside what is accepted: 99 indices for 100 pixels, and scale 17
  // where the round trip test writes scale 16.
  const struct {
    const char* name;
    std::string path;
    std::vector<std::uint8_t> indices;
    int width, height, scale;
  } cases[] = {
      {"missing directory", file("no_such_dir/x.png"), good, 10, 10, 1},
      {"path is a directory", file("a_directory"), good, 10, 10, 1},
      {"path ends in a slash", file("x.png/"), good, 10, 10, 1},
      {"scale 0", file("x.png"), good, 10, 10, 0},
      {"scale 17", file("x.png"), good, 10, 10, 17},
      {"too few indices", file("x.png"), std::vector<std::uint8_t>(99), 10, 10, 1},
      {"zero width", file("x.png"), {}, 0, 10, 1},
      {"too large", file("x.png"), huge, 2048, 2048, 16},
  };
  for (const auto& c : cases) {
    const std::optional<std::string> reason = error_of([&] {
      write_png(c.path, c.indices, c.width, c.height, {c.scale, false});
    });
    ASSERT_TRUE(reason) << c.name;
    EXPECT_EQ(reason->find('\n'), std::string::npos) << c.name;
    EXPECT_EQ(names_in(directory_), std::set<std::string>{"a_directory"}) << c.name;
    // The listing above does not look inside this directory, so a file left there needs its own
    // check.
    EXPECT_TRUE(fs::is_empty(directory_ / "a_directory")) << c.name;
  }
}

TEST_F(PngWriter, WriteErrorPartWayLeavesNoPartialFile) {
  // A file size limit makes the disk refuse the file after its first kilobyte.
  const std::string path = file("big.png");
  // The size limit and the signal disposition apply to a whole process, so a child takes them on.
  // It leaves through _exit, which skips the fixture's destructors and leaves the scratch
  // directory for the parent to inspect.
  const pid_t child = ::fork();
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{1024, 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // Noise hardly compresses, so the file is sure to pass 1024 bytes; a plain picture might fit.
    // The fixed seed gives the same picture on each run.
    std::vector<std::uint8_t> noise(320 * 200);
    unsigned state = 12345;
    for (auto& value : noise)
      value = static_cast<std::uint8_t>((state = state * 1103515245 + 12345) >> 16);
    ::_exit(error_of([&] { write_png(path, noise, 320, 200, {4, false}); }) ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  // The child exits with 0 when write_png reported an error, and with 1 when it claimed to have
  // succeeded.
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the failed write was reported as success";
  EXPECT_TRUE(fs::is_empty(directory_)) << "a partial or temporary file was left";
}

}  // namespace
}  // namespace rdot
