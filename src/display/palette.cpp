/*
 * Turns a screen view into colour indices packed at the returned width; entries of out past width
 * x height keep their old values.
 */
#include "display/palette.h"

#include <algorithm>

#include "display/glyphs.h"

namespace rdot {

ImageSize render_screen_indices(const ScreenView& view, ScreenIndices& out) {
  if (view.mode == 7) {
    std::copy(view.frame.begin(), view.frame.end(), out.begin());
    return {screen_width, screen_height};
  }
  const int columns = view.characters.columns;
  const int width = columns * 8;
  for (int row = 1; row <= text_rows; ++row) {
    for (int column = 1; column <= columns; ++column) {
      const TextCell& cell = view.characters.at(row, column);
      // Rows and columns count from 1: with 80 columns, row 2, column 3 starts at 8 x 640 + 16 =
      // 5136.
      draw_glyph(glyph_for(cell.code), cell.foreground, cell.background,
                 &out[(row - 1) * 8 * width + (column - 1) * 8], width);
    }
  }
  return {width, screen_height};
}

}  // namespace rdot
