// Depth maps read from files: binary grey maps are converted from the file's bytes, every other
// kind is decoded first; both must give the same field, for any maxval, inverted or not.

#include "make_inputs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "scratch_directory.h"

namespace rdot {
namespace {

using rdot::testing::ScratchDirectory;

// Levels cycling through 0..max_value (each level and its neighbours appear), as a binary PGM,
// a one-channel PAM and a plain PGM.
struct GreyMaps {
  std::string binary, pam, plain;
};

GreyMaps grey_maps(int width, int height, int max_value) {
  const std::string size = std::to_string(width) + " " + std::to_string(height);
  GreyMaps maps;
  std::string samples;
  maps.plain = "P2\n" + size + "\n" + std::to_string(max_value) + "\n";
  for (int i = 0; i < width * height; ++i) {
    const int v = static_cast<int>((std::int64_t{i} * 7919) % (max_value + 1));
    if (max_value > 255) samples += static_cast<char>(v >> 8);
    samples += static_cast<char>(v & 255);
    maps.plain += std::to_string(v) + (i % 16 == 15 ? "\n" : " ");
  }
  maps.binary = "P5\n" + size + "\n" + std::to_string(max_value) + "\n" + samples;
  maps.pam = "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(height) +
             "\nDEPTH 1\nMAXVAL " + std::to_string(max_value) + "\nENDHDR\n" + samples;
  return maps;
}

DepthField depth_of(const std::string& path, bool invert, int threads) {
  MakeOptions options;
  options.depth_path = path;
  options.invert = invert;
  return load_depth(options, threads);
}

TEST(MakeInputs, BinaryGreyMapsReadAsDecodedOnes) {
  ScratchDirectory scratch;
  // 800 x 700 is split over several threads; 1 x 1 and 3 x 5 leave blocks' tails.
  const struct {
    int width, height, max_value;
  } cases[] = {{800, 700, 255},   {3, 5, 255},    {1, 1, 255}, {67, 31, 100},
               {800, 700, 65535}, {29, 13, 1000}, {19, 7, 1}};
  for (const auto& c : cases) {
    const GreyMaps maps = grey_maps(c.width, c.height, c.max_value);
    std::ofstream(scratch.at("binary.pgm"), std::ios::binary) << maps.binary;
    std::ofstream(scratch.at("grey.pam"), std::ios::binary) << maps.pam;
    std::ofstream(scratch.at("plain.pgm"), std::ios::binary) << maps.plain;
    for (const bool invert : {false, true}) {
      SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + ", maxval " +
                   std::to_string(c.max_value) + (invert ? ", inverted" : ""));
      const DepthField expected = depth_of(scratch.at("plain.pgm"), invert, 1);
      ASSERT_EQ(expected.values.size(), static_cast<std::size_t>(c.width) * c.height);
      // The first sample is level 0, the far plane (the near one inverted), and a map with more
      // samples than levels holds every level: a check on the decoded path itself.
      EXPECT_EQ(expected.values[0], invert ? max_depth_value : 0);
      if (c.width * c.height > c.max_value) {
        EXPECT_EQ(*std::min_element(expected.values.begin(), expected.values.end()), 0);
        EXPECT_EQ(*std::max_element(expected.values.begin(), expected.values.end()),
                  max_depth_value);
      }
      for (const int threads : {1, 3}) {
        const DepthField binary = depth_of(scratch.at("binary.pgm"), invert, threads);
        EXPECT_EQ(binary.width, c.width);
        EXPECT_EQ(binary.height, c.height);
        EXPECT_EQ(binary.values, expected.values);
        EXPECT_EQ(depth_of(scratch.at("grey.pam"), invert, threads).values, expected.values);
      }
    }
  }
}

}  // namespace
}  // namespace rdot
