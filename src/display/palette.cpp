#include "display/palette.h"

#include <algorithm>
#include <cassert>

#include "display/glyphs.h"

namespace rdot {

ImageSize render_screen_indices(const Display& display, ScreenIndices& out) {
  if (display.mode == 7) {
    std::copy(display.frame.begin(), display.frame.end(), out.begin());
    return {screen_width, screen_height};
  }
  const int columns = display.characters.columns;
  const int width = columns * 8;
  for (int row = 1; row <= text_rows; ++row) {
    for (int column = 1; column <= columns; ++column) {
      const TextCell& cell = display.characters.at(row, column);
      draw_glyph(glyph_for(cell.code), cell.foreground, cell.background,
                 &out[(row - 1) * 8 * width + (column - 1) * 8], width);
    }
  }
  return {width, screen_height};
}

void indices_to_argb(std::span<const std::uint8_t> indices, std::span<std::uint32_t> out) {
  assert(out.size() >= indices.size() && "indices_to_argb: output too small");
  std::transform(indices.begin(), indices.end(), out.begin(), argb_of);
}

}  // namespace rdot
