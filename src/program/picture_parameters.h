// The six picture parameters, set once at start by the driver and read by the stages.
//
// The reals hold single-precision values carried in double. The arrays the stages fill and read
// have fixed sizes that do not follow the parameters, so the settled values must stay within them:
// the static_asserts where the arrays are defined tie the two together.
#pragma once

#include <cstdint>

#include "numeric/conversions.h"

namespace rdot {

struct PictureParameters {
  double tile_width = 0;    // tile width in pixels; also the strip period
  double tile_height = 0;   // tile height in pixels
  double picture_left = 0;  // x of the stereogram's left edge
  double picture_top = 0;   // y of the stereogram's top edge
  std::int16_t random_scale = 0;
  double random_bias = 0;
};

// The settled tile size, in whole pixels: the width is also the strip period.
inline constexpr int settled_tile_width = 32;
inline constexpr int settled_tile_height = 40;

// The values the driver sets at start.
constexpr PictureParameters settled_parameters() {
  PictureParameters p;
  p.tile_width = settled_tile_width;
  p.tile_height = settled_tile_height;
  p.picture_left = 20;
  p.picture_top = p.picture_left;
  p.random_scale = 3;
  p.random_bias = single(0.3f);
  return p;
}

}  // namespace rdot
