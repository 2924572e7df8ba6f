/*
 * Draws lines of text on a dark panel in the middle of a picture, writing straight into the
 * caller's pixels. draw_text_panel wraps the lines to the picture's width, sizes the box from the
 * result, fills it and then sets the glyph pixels over it.
 */
#include "view_overlay.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "display/glyphs.h"

namespace rdot {
namespace {

constexpr std::uint32_t ink = 0xFFFFFFFFu;
constexpr std::uint32_t paper = 0xFF202020u;

// The lines broken at spaces (or, in a word longer than a line, anywhere) into at most columns
// characters each.
std::vector<std::string> wrapped(std::span<const std::string> lines, std::size_t columns) {
  std::vector<std::string> out;
  for (std::string_view rest : lines) {
    while (rest.size() > columns) {
      // The search includes the position just past the limit, so a word that fits exactly stays
      // whole: at 5 columns "hello world" breaks into "hello" and "world". A space at position 0
      // is no use as a break, as it would give an empty line.
      std::size_t cut = rest.rfind(' ', columns);
      if (cut == std::string_view::npos || cut == 0) cut = columns;
      out.emplace_back(rest.substr(0, cut));
      rest.remove_prefix(cut);
      while (rest.starts_with(' '))
        rest.remove_prefix(1);
    }
    out.emplace_back(rest);
  }
  return out;
}

}  // namespace

int overlay_scale(int width) {
  return width <= 640 ? 1 : width <= 1600 ? 2 : 3;
}

void draw_text_panel(std::span<std::uint32_t> argb, int width, int height,
                     std::span<const std::string> given, int scale) {
  const int cell = 8 * scale;
  // Three cells are two of margin and one of text. This also keeps the column count given to
  // wrapped at 1 or more; with 0 its loop would never advance.
  if (width / cell < 3 || height / cell < 3) return;
  const std::vector<std::string> lines = wrapped(given, static_cast<std::size_t>(width / cell - 2));
  std::size_t longest = 0;
  for (const std::string& line : lines)
    longest = std::max(longest, line.size());
  const int columns = std::min(static_cast<int>(longest) + 2, width / cell);
  const int rows = std::min(static_cast<int>(lines.size()) + 2, height / cell);
  if (columns < 3 || rows < 3) return;
  const int left = (width - columns * cell) / 2;
  const int top = (height - rows * cell) / 2;
  for (int y = top; y < top + rows * cell; ++y)
    std::fill_n(argb.begin() + static_cast<std::ptrdiff_t>(y) * width + left, columns * cell,
                paper);
  for (int row = 0; row + 2 < rows; ++row) {
    const std::string& line = lines[static_cast<std::size_t>(row)];
    for (int column = 0; column + 2 < columns && column < static_cast<int>(line.size()); ++column) {
      const Glyph& glyph = glyph_for(static_cast<std::uint8_t>(line[column]));
      const int x0 = left + (column + 1) * cell;
      const int y0 = top + (row + 1) * cell;
      for (int gy = 0; gy < 8 * scale; ++gy) {
        const std::uint8_t bits = glyph[gy / scale];
        std::uint32_t* out = argb.data() + static_cast<std::ptrdiff_t>(y0 + gy) * width + x0;
        // The top bit is the leftmost glyph pixel. At scale 2, gx 0 and 1 both test 0x80, and gx 2
        // and 3 test 0x40.
        for (int gx = 0; gx < 8 * scale; ++gx)
          if (bits & (0x80u >> (gx / scale))) out[gx] = ink;
      }
    }
  }
}

}  // namespace rdot
