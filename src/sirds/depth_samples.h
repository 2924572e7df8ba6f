// Decoded image samples turned into depth, as the engine reads it: grey levels 0..max_value
// scaled to 0..65535 (rounded), colour by its luma (Rec. 601 weights), a fully transparent pixel
// on the far plane, and, when asked, every value but the transparent ones inverted
// (65535 - value).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rdot {

class SamplesToDepth {
 public:
  // REQUIRES: channels 1 (grey), 2 (grey+alpha), 3 (RGB) or 4 (RGBA); 1 <= max_value <= 65535.
  SamplesToDepth(int channels, int max_value, bool invert);

  // One row of decoded samples, channels interleaved, each 0..max_value, to width depth values.
  void convert(const std::uint16_t* samples, std::uint16_t* depth, std::size_t width) const;

  // One row of grey samples as a binary file holds them: one byte a sample when max_value is under
  // 256, else two, most significant first. REQUIRES channels 1.
  void convert_packed(const std::uint8_t* bytes, std::uint16_t* depth, std::size_t width) const;

 private:
  bool invert_;
  int channels_;
  std::int64_t max_value_;
  std::vector<std::uint16_t> table_;  // the depth of each grey level
};

}  // namespace rdot
