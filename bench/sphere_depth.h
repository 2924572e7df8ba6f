// The speed comparisons' depth map: a sphere over a plane, radius 0.35 of the height, centred.
//
// Depths are 8-bit levels widened to 16 bits (level x 257), as a binary PGM of the same map reads,
// so the benchmarks and tools/stereogram_speed work on the same values.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "sirds/depth_field.h"

namespace rdot::bench {

inline DepthField sphere_over_plane(int width, int height) {
  DepthField field;
  field.width = width;
  field.height = height;
  field.values.resize(static_cast<std::size_t>(width) * height);
  const double r = height * 0.35;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double dx = x - width / 2.0, dy = y - height / 2.0;
      const double d = (dx * dx + dy * dy) / (r * r);
      field.values[static_cast<std::size_t>(y) * width + x] =
          d < 1 ? static_cast<std::uint16_t>(std::lround(std::sqrt(1 - d) * 255) * 257) : 0;
    }
  }
  return field;
}

}  // namespace rdot::bench
