// Depth maps as the stereogram engine reads them, and the ways of making one.
//
// A DepthField is width x height depth values, row by row from the top, each 0 (the far plane) to
// max_depth_value (the nearest point): z = value / 65535 in [0, 1]. Two bytes a pixel, the only
// copy of the map the engine keeps. The functions here are pure; the callers turn their files
// into fields.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/uncleared_vector.h"

namespace rdot {

inline constexpr std::uint16_t max_depth_value = 65535;

struct DepthField {
  int width = 0;
  int height = 0;
  UnclearedVector<std::uint16_t> values;  // width x height, row-major; resize leaves them unset

  std::uint16_t at(int x, int y) const {
    return values[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + x];
  }
};

// The field resampled to width x height by bilinear interpolation between the source's pixel
// centres (edges clamped). REQUIRES: source non-empty, width and height >= 1.
DepthField resample_depth(const DepthField& source, int width, int height);

// Every value v becomes 65535 - v.
void invert_depth(DepthField& field);

// Box blur of the given radius in both directions (radius 0 leaves the field alone): softens the
// sharp steps of a map, whose edges otherwise leave visible seams in the stereogram.
void smooth_depth(DepthField& field, int radius);

// The word drawn in the 8 x 8 character glyphs on the far plane, its strokes at full depth,
// scaled by the largest factor that fits it in 90% of the width and 60% of the height, centred.
// Characters without a glyph are left blank. REQUIRES width, height >= 1.
DepthField text_depth(std::string_view word, int width, int height);

// A grid of levels (columns x rows, each 0 to max_level) stretched over width x height by nearest
// neighbour, level max_level at full depth. REQUIRES levels.size() == columns x rows, max_level >
// 0.
DepthField cell_depth(const std::vector<int>& levels, int columns, int rows, int max_level,
                      int width, int height);

}  // namespace rdot
