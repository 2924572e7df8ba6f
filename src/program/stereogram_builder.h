// The stereogram builder: tiles the screen with the accepted tile, then reshapes it row by row and
// strip by strip by the depth map, reading its own pixels back from the screen, which is the only
// store of the picture. Then the two convergence markers, one strip period apart, on text row 1.
#pragma once

#include <array>
#include <cstdint>

#include "display/graphics_screen.h"
#include "numeric/random_source.h"
#include "program/background_tile.h"
#include "program/depth_map.h"
#include "program/picture_parameters.h"

namespace rdot {

// A strip is one tile wide.
inline constexpr int strip_width = tile_columns;

// One strip's worth of collected colours; -1 marks an empty entry.
using StripBuffer = std::array<ColourIndex, strip_width>;

// Clears the screen, tiles it with `tile`, and unless max_depth is 0 reshapes it by `map`, with
// fresh colours drawn from `random` for the gaps that the shifts open.
void build_stereogram(const PictureParameters& parameters, const Tile& tile, const DepthMap& map,
                      std::int16_t max_depth, StripBuffer& buffer, RandomState& random,
                      Display& display);

// Prints the two code-177 markers at columns 15 and 19 of row 1; leaves the cursor at row 1,
// column 1.
void show_markers(const PictureParameters& parameters, Display& display);

}  // namespace rdot
