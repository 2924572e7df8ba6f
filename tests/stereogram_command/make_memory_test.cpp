// rdot_stereogram make's memory, measured as the peak resident size of the child (from wait4)
// under an address-space limit: pictures of any shape in memory bound by their pixels, large
// pictures in flat memory, and hostile inputs refused after their first bytes.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "child.h"
#include "scratch_directory.h"

namespace rdot {
namespace {

using rdot::testing::Child;
using rdot::testing::Launch;
using rdot::testing::ScratchDirectory;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Measured {
  std::string end;  // "exit N"
  long resident_kb = 0;
  std::string errors;
};

// make with args under an address-space limit of limit_mb, standard input from input.
Measured make_limited(const std::vector<std::string>& args, long limit_mb, const std::string& input,
                      const ScratchDirectory& scratch) {
  Launch launch = rdot::testing::program_launch("/bin/sh", rdot::testing::Stream::dev_null,
                                                rdot::testing::Stream::dev_null);
  launch.argv.push_back("-c");
  launch.argv.push_back("ulimit -v " + std::to_string(limit_mb * 1024) +
                        " && exec \"$0\" \"$@\" <" + input);
  launch.argv.push_back(RDOT_STEREOGRAM_PATH);
  launch.argv.push_back("make");
  launch.argv.insert(launch.argv.end(), args.begin(), args.end());
  Child child(launch, scratch);
  Measured run;
  run.end = child.wait_exit(120s);
  run.resident_kb = child.max_resident_kb();
  run.errors = child.errors();
  return run;
}

void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

// The bound for a picture of the given pixels: 64 MB and 24 bytes a pixel.
long bound_kb(double pixels) {
  return 64 * 1024 + static_cast<long>(24 * pixels / 1024);
}

TEST(MakeMemory, BoundedByThePixelsForAnyShape) {
  if (sanitized) GTEST_SKIP() << "the sanitizer's own memory would be measured";
  ScratchDirectory scratch;
  struct Case {
    std::vector<std::string> args;
    double pixels;
  };
  const Case cases[] = {
      // One row of 2^26 pixels (4.7 GB when the picture and its fields were held whole).
      {{"--builtin", "--size", "67108864x1", "--guides", "none"}, 67108864.0},
      // Working rows 16 times as wide as the picture (7.6 GB).
      {{"--builtin", "--size", "1048576x64", "--oversample", "16", "--guides", "none"}, 67108864.0},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--seed", "1", "-o", scratch.at("out.png")});
    SCOPED_TRACE(::testing::PrintToString(args));
    const Measured run = make_limited(args, 8192, "/dev/null", scratch);
    EXPECT_EQ(run.end, "exit 0") << run.errors;
    EXPECT_LE(run.resident_kb, bound_kb(c.pixels));
    EXPECT_TRUE(fs::exists(scratch.path() / "out.png"));
  }
}

// Pictures made a band at a time hold the same few megabytes whatever their size: here an RGB
// picture of 54 MB, from a map resampled and smoothed on the way, with each kind of colouring.
TEST(MakeMemory, LargePicturesInFlatMemory) {
  if (sanitized) GTEST_SKIP() << "the sanitizer's own memory would be measured";
  ScratchDirectory scratch;
  constexpr int width = 1500, height = 750;
  std::string map = "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double dx = x - width / 2.0, dy = y - height / 2.0, r = height * 0.4;
      const double d = (dx * dx + dy * dy) / (r * r);
      map.push_back(static_cast<char>(d < 1 ? std::sqrt(1 - d) * 255 : 0));
    }
  }
  write_bytes(scratch.path() / "map.pgm", map);
  std::string pattern = "P6\n300 200\n255\n";
  for (int i = 0; i < 300 * 200; ++i)
    pattern += {static_cast<char>(i % 251), static_cast<char>(i / 300), static_cast<char>(i % 7)};
  write_bytes(scratch.path() / "pattern.ppm", pattern);
  const std::vector<std::string> common = {scratch.at("map.pgm"),
                                           "--size",
                                           "6000x3000",
                                           "--oversample",
                                           "2",
                                           "--smoothing",
                                           "2",
                                           "--seed",
                                           "1"};
  const std::vector<std::vector<std::string>> extras = {
      {"-o", scratch.at("out.png")},
      {"-o", scratch.at("out.pam")},
      {"--pattern", scratch.at("pattern.ppm"), "-o", scratch.at("out.png")},
      {"--texture", scratch.at("pattern.ppm"), "-o", scratch.at("out.png")},
  };
  for (const auto& extra : extras) {
    std::vector<std::string> args = common;
    args.insert(args.end(), extra.begin(), extra.end());
    SCOPED_TRACE(::testing::PrintToString(extra));
    const Measured run = make_limited(args, 4096, "/dev/null", scratch);
    EXPECT_EQ(run.end, "exit 0") << run.errors;
    EXPECT_LE(run.resident_kb, 48 * 1024);
  }
}

// Input that is no image, or claims more than it holds, is refused with one line and little
// memory: judged from its first bytes, never read whole.
TEST(MakeMemory, HostileInputsRefusedAtOnce) {
  if (sanitized) GTEST_SKIP() << "the sanitizer's own memory would be measured";
  ScratchDirectory scratch;
  // A PNG signature and header, then a tEXt chunk whose length says 2 GiB: 44 bytes.
  const std::string hostile = std::string("\x89PNG\r\n\x1a\n", 8) +
                              std::string("\0\0\0\x0dIHDR\0\0\0\x04\0\0\0\x04\x08\0\0\0\0", 21) +
                              std::string("\x00\x00\x00\x00", 4) +  // the header's CRC, below
                              std::string("\x7f\xff\xff\xfftEXtky\0", 11);
  std::string png = hostile;
  {
    // CRC-32 of the IHDR chunk's type and data.
    std::uint32_t crc = 0xffffffffu;
    for (std::size_t i = 12; i < 29; ++i) {
      crc ^= static_cast<std::uint8_t>(png[i]);
      for (int k = 0; k < 8; ++k)
        crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
    }
    crc = ~crc;
    for (int k = 0; k < 4; ++k)
      png[29 + k] = static_cast<char>(crc >> (24 - 8 * k));
  }
  ASSERT_EQ(png.size(), 44u);
  write_bytes(scratch.path() / "hostile.png", png);
  // 3 GB of nothing, in a sparse file that takes no room.
  { std::ofstream(scratch.path() / "sparse.pgm"); }
  fs::resize_file(scratch.path() / "sparse.pgm", std::uintmax_t{3} << 30);

  struct Case {
    const char* name;
    std::string depth;
    std::string input;
    const char* message;
  };
  const Case cases[] = {
      {"text chunk of 2 GiB", scratch.at("hostile.png"), "/dev/null", "bad PNG"},
      {"endless zeros on standard input", "-", "/dev/zero", "standard input: not an image"},
      {"3 GB sparse file", scratch.at("sparse.pgm"), "/dev/null", "not an image"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Measured run =
        make_limited({c.depth, "-o", scratch.at("out.png")}, 1024, c.input, scratch);
    EXPECT_EQ(run.end, "exit 2");
    EXPECT_NE(run.errors.find(c.message), std::string::npos) << run.errors;
    EXPECT_LE(run.resident_kb, 64 * 1024);
    EXPECT_FALSE(fs::exists(scratch.path() / "out.png"));
  }
}

}  // namespace
}  // namespace rdot
