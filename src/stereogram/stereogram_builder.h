// The stereogram builder: tiles the screen with the accepted tile, then reshapes it row by row and
// strip by strip by the depth map, reading its own pixels back from the screen, which is the only
// store of the picture. Then the two convergence markers, one strip period apart, on text row 1.
#pragma once

#include <array>

#include "display/graphics_screen.h"

namespace rdot {

struct ProgramState;

inline constexpr int strip_width = 32;

// One strip's worth of collected colours; -1 marks an empty entry.
using StripBuffer = std::array<ColourIndex, strip_width>;

// Clears the screen, tiles it, and unless max_depth is 0 reshapes it by depth.
void build_stereogram(ProgramState& program, Display& display);

// Prints the two code-177 markers at columns 15 and 19 of row 1; leaves the cursor at row 1,
// column 1.
void show_markers(ProgramState& program, Display& display);

}  // namespace rdot
