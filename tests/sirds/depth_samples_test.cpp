#include "sirds/depth_samples.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace rdot {
namespace {

TEST(SamplesToDepth, LevelsLumaAlphaAndInversion) {
  struct Case {
    int channels, max_value;
    bool invert;
    std::vector<std::uint16_t> samples;
    std::vector<std::uint16_t> depth;
  } cases[] = {
      {1, 255, false, {0, 1, 128, 255}, {0, 257, 32896, 65535}},
      {1, 1, false, {0, 1}, {0, 65535}},
      {1, 1000, false, {0, 500, 1000}, {0, 32768, 65535}},
      {1, 255, true, {0, 255}, {65535, 0}},
      // Luma of pure red, green and blue; white.
      {3,
       255,
       false,
       {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255},
       {19595, 38469, 7471, 65535}},
      // A fully transparent pixel lies on the far plane, inverted or not.
      {2, 255, false, {255, 0, 255, 1}, {0, 65535}},
      {4, 255, true, {0, 0, 0, 0, 0, 0, 0, 255}, {0, 65535}},
  };
  for (const Case& c : cases) {
    const SamplesToDepth conversion(c.channels, c.max_value, c.invert);
    std::vector<std::uint16_t> out(c.depth.size());
    conversion.convert(c.samples.data(), out.data(), out.size());
    EXPECT_EQ(out, c.depth) << c.channels << " channels, max " << c.max_value;
  }
}

TEST(SamplesToDepth, PackedBytesAgreeWithDecodedSamples) {
  // Every level of one and of two bytes a sample, and rows long enough for the vector steps.
  for (const int max_value : {255, 100, 65535, 1000}) {
    for (const bool invert : {false, true}) {
      const SamplesToDepth conversion(1, max_value, invert);
      const std::size_t width = 77;
      std::vector<std::uint16_t> samples(width);
      std::vector<std::uint8_t> bytes;
      for (std::size_t i = 0; i < width; ++i) {
        samples[i] = static_cast<std::uint16_t>((i * 2654435761u) % (max_value + 1));
        if (max_value > 255) bytes.push_back(static_cast<std::uint8_t>(samples[i] >> 8));
        bytes.push_back(static_cast<std::uint8_t>(samples[i]));
      }
      std::vector<std::uint16_t> from_samples(width), from_bytes(width);
      conversion.convert(samples.data(), from_samples.data(), width);
      conversion.convert_packed(bytes.data(), from_bytes.data(), width);
      EXPECT_EQ(from_bytes, from_samples) << max_value << (invert ? " inverted" : "");
    }
  }
}

}  // namespace
}  // namespace rdot
