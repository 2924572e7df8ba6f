// A fresh program state with the settled parameters and a display in mode 7 on a memory-only
// host, plus the expected tiled background, for the stereogram tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "display/graphics_screen.h"
#include "platform/headless_host.h"
#include "program/program_flow.h"

namespace rdot {

// Colours the random draw never yields (it gives only 0, 10, 12 and 15), so a pixel of the picture
// that shows one of those four was drawn fresh by the builder, not copied from the tile.
inline constexpr std::array<ColourIndex, 12> tile_only_colours = {1, 2, 3, 4,  5,  6,
                                                                  7, 8, 9, 11, 13, 14};

inline bool is_fresh_colour(int colour) {
  return colour == 0 || colour == 10 || colour == 12 || colour == 15;
}

class PictureTest : public ::testing::Test {
 protected:
  PictureTest() {
    program.parameters = settled_parameters();
    set_screen_mode(display(), 7);
    // An irregular pattern of tile-only colours: no two tile columns are equal, so a shift or a
    // rotation of the tile is always visible.
    std::uint32_t state = 12345;
    for (int x = 0; x < tile_columns; ++x) {
      for (int y = 0; y < tile_rows; ++y) {
        state = state * 1103515245u + 12345u;
        program.tile.at(x, y) = tile_only_colours[(state >> 16) % tile_only_colours.size()];
      }
    }
  }

  Display& display() { return *display_; }
  // The stereogram of the program state as it stands.
  void build() {
    build_stereogram(program.parameters, program.tile, program.depth_map, program.max_depth,
                     program.strip_buffer, program.random, display());
  }
  int pixel(int x, int y) { return pixel_at(display(), x, y); }

  // What the tiling alone leaves at screen pixel (x, y): the tile repeated from (20, 20) over
  // x = 20 to 275 and y = 20 to 199, black elsewhere.
  int tiled(int x, int y) const {
    if (x < 20 || x > 275 || y < 20) return 0;
    return program.tile.at((x - 20) % 32, (y - 20) % 40);
  }

  // Sets every cell of map rows first_row to last_row, columns first_column to last_column.
  void fill_map(int first_column, int last_column, int first_row, int last_row,
                std::int16_t level) {
    for (int c = first_column; c <= last_column; ++c) {
      for (int r = first_row; r <= last_row; ++r)
        program.depth_map.at(c, r) = level;
    }
  }

  HeadlessHost host;
  std::unique_ptr<Display> display_ = std::make_unique<Display>(host, host);
  ProgramState program;
};

// The state after `draws` values of the random source.
inline RandomState advanced(RandomState random, int draws) {
  for (int i = 0; i < draws; ++i)
    next_random(random);
  return random;
}

}  // namespace rdot
