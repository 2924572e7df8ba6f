// The invariants of a decoded image that every reader fuzzer checks: a size within the limit,
// 1 to 4 channels, a maxval the format can give, and a sample count and values that agree.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fuzz_check.h"
#include "platform/image_read.h"

inline void check_raster(const rdot::RasterImage& image, const rdot::ImageLimits& limits,
                         bool sixteen_bits_allowed) {
  FUZZ_CHECK(image.width > 0 && image.height > 0);
  FUZZ_CHECK(std::int64_t{image.width} * image.height <= limits.max_pixels);
  FUZZ_CHECK(image.channels >= 1 && image.channels <= 4);
  FUZZ_CHECK(image.max_value == 255 || (sixteen_bits_allowed && image.max_value == 65535));
  FUZZ_CHECK(image.samples.size() ==
             static_cast<std::size_t>(image.width) * image.height * image.channels);
  for (const std::uint16_t sample : image.samples)
    FUZZ_CHECK(sample <= image.max_value);
}
