#include "program/background_tile.h"

#include <cstring>
#include <type_traits>

#include "display/pixel_runs.h"

namespace rdot {

void generate_tile(const PictureParameters& parameters, RandomState& random, Tile& tile,
                   Display& display) {
  // The parameters are whole numbers well inside 16 bits: integer counters give the same points.
  const int x_limit = to_int16(parameters.tile_width) - 1;
  const int y_limit = to_int16(parameters.tile_height) - 1;
  const ColourDrawRule rule(parameters);
  // The preview stands at (20, 70) whatever the picture's position.
  constexpr int preview_left = 20, preview_top = 70;
  if (display.mode != 7 || !rule.never_overflows) {
    // One pixel at a time, so that an error comes after exactly the draws and pixels before it.
    for (int x = 0; x <= x_limit; ++x) {
      for (int y = 0; y <= y_limit; ++y) {
        if (const ColourDraw draw = draw_colour(rule, random); draw.has_colour) {
          tile.at(x, y) = draw.colour;
        }
        set_pixel(display, x + preview_left, y + preview_top, tile.at(x, y));
      }
    }
    return;
  }
  if (rule.always_coloured && x_limit >= 0 && y_limit >= 0) {
    // Every draw has a colour: the whole tile is drawn first, in its order, as bytes (the colours
    // are 0 to 15, as plotted), then stored and plotted as one block of columns. A report inside
    // the block sees the same screen as before, since the draws touch nothing of it.
    const int columns = x_limit + 1, height = y_limit + 1;
    std::array<std::uint8_t, tile_columns * tile_rows> block;
    draw_colours(rule, random, block.data(), columns * height, 1);
    const auto store = [&](auto rows) {
      for (int x = 0; x < columns; ++x) {
        for (int y = 0; y < rows; ++y)
          tile.at(x, y) = block[x * rows + y];
      }
    };
    // A fixed count of rows (the settled tile's) lets the compiler widen them in vectors.
    if (height == tile_rows) {
      store(std::integral_constant<int, tile_rows>{});
    } else {
      store(height);
    }
    set_pixel_columns(display, preview_left, preview_top, block, height, columns, height);
    return;
  }
  // No draw can fail and the pixels cannot: each column is drawn whole, then plotted whole.
  std::array<std::uint8_t, tile_rows> column;
  for (int x = 0; x <= x_limit; ++x) {
    if (rule.always_coloured) {
      draw_colours(rule, random, &tile.at(x, 0), y_limit + 1, 1);
    } else {
      for (int y = 0; y <= y_limit; ++y)
        draw_colour_into(rule, random, tile.at(x, y));
    }
    for (int y = 0; y <= y_limit; ++y)
      column[y] = plotted_colour(tile.at(x, y));
    if (y_limit >= 0) {
      set_pixel_column(display, x + preview_left, preview_top,
                       std::span<const std::uint8_t>(column.data(), y_limit + 1));
    }
  }
}

}  // namespace rdot
