// The background tile and the random colour draw.
//
// Tile is the 32 x 40 block of colour indices that each tile trial draws anew from the random
// source, column by column, previewing every pixel at once at (20, 70). draw_colour is the one
// random colour draw of the program; the stereogram builder uses it again for the gaps it opens.
#pragma once

#include <array>
#include <cstdint>

#include "display/graphics_screen.h"

namespace rdot {

struct ProgramState;

inline constexpr int tile_columns = 32;
inline constexpr int tile_rows = 40;

struct Tile {
  std::array<std::array<ColourIndex, tile_rows>, tile_columns> cells{};  // [x][y], all 0 at start
  ColourIndex& at(int x, int y) { return cells[x][y]; }
  ColourIndex at(int x, int y) const { return cells[x][y]; }
};

// One draw: the index drawn and, when the colour table has a row for it, that row's colour.
struct ColourDraw {
  std::int16_t index = 0;
  bool has_colour = false;
  ColourIndex colour = 0;
};

// The colour stored for each drawn index 0 to 4; other indices store nothing.
inline constexpr std::array<ColourIndex, 5> colour_table = {0, 15, 12, 10, 9};

// Seeds the random source from the system's local time of day. The first step of the run.
void seed_from_clock(ProgramState& program, Display& display);

// Draws one random colour: index = to_int16(floor_real(random_scale x r + random_bias)).
// Consumes exactly one value of the random source.
ColourDraw draw_colour(ProgramState& program);

// Fills Tile anew, x outer and y inner, and plots each entry at (x + 20, y + 70) as it is drawn.
void generate_tile(ProgramState& program, Display& display);

}  // namespace rdot
