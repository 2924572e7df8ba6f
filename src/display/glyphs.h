// The 8 x 8 character glyphs drawn into the text cells of the graphics screen.
//
// A fixed table in the style of the PC's 8 x 8 font of code page 437: printable ASCII (32 to 126)
// and the block characters 176, 177, 178 and 219. Every other code maps to a blank glyph, so any
// code 0 to 255 can be drawn. The table is constant static data; looking a glyph up never
// allocates and the returned reference stays valid for the whole run.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace rdot {

// One 8 x 8 glyph: 8 rows from top to bottom; in each row bit 7 is the leftmost pixel.
using Glyph = std::array<std::uint8_t, 8>;

// The glyph of a character code; all zero for codes without a drawn glyph.
const Glyph& glyph_for(std::uint8_t code);

// Draws a glyph into the 8 x 8 pixels at top_left, rows `stride` apart: its set bits in ink, the
// others in paper.
inline void draw_glyph(const Glyph& glyph, std::uint8_t ink, std::uint8_t paper,
                       std::uint8_t* top_left, std::ptrdiff_t stride) {
  for (const std::uint8_t bits : glyph) {
    for (int x = 0; x < 8; ++x)
      top_left[x] = (bits & (0x80 >> x)) ? ink : paper;
    top_left += stride;
  }
}

}  // namespace rdot
