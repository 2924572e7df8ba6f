// The 8 x 8 character glyphs drawn into the text cells of the graphics screen.
//
// A fixed table in the style of the PC's 8 x 8 font of code page 437, for every code from 32 to
// 255: printable ASCII, the house at 127, accented letters, currency signs and punctuation, box
// drawing and blocks, Greek letters and mathematical signs. Box-drawing lines meet the cell edges
// at fixed places, so boxes join across cells. The control codes 0 to 31, the space and the
// no-break space at 255 are blank. The table is constant static data; looking a glyph up never
// allocates and the returned reference stays valid for the whole run.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace rdot {

// One 8 x 8 glyph: 8 rows from top to bottom; in each row bit 7 is the leftmost pixel.
using Glyph = std::array<std::uint8_t, 8>;

// The glyph of a character code; all zero for the blank codes.
const Glyph& glyph_for(std::uint8_t code);

namespace detail {

// For each row of glyph bits, 0xFF in the bytes of its set bits (bit 7 the first byte in memory).
inline constexpr std::array<std::uint64_t, 256> glyph_row_masks = [] {
  std::array<std::uint64_t, 256> masks{};
  for (unsigned bits = 0; bits < 256; ++bits) {
    std::array<std::uint8_t, 8> bytes{};
    for (unsigned x = 0; x < 8; ++x)
      bytes[x] = (bits & (0x80u >> x)) ? 0xFF : 0;
    masks[bits] = std::bit_cast<std::uint64_t>(bytes);
  }
  return masks;
}();

}  // namespace detail

// Draws a glyph into the 8 x 8 pixels at top_left, rows `stride` apart: its set bits in ink, the
// others in paper. Each row is one 8-byte store, its bytes chosen by a mask.
inline void draw_glyph(const Glyph& glyph, std::uint8_t ink, std::uint8_t paper,
                       std::uint8_t* top_left, std::ptrdiff_t stride) {
  const std::uint64_t ink_bytes = ink * std::uint64_t{0x0101010101010101};
  const std::uint64_t paper_bytes = paper * std::uint64_t{0x0101010101010101};
  for (const std::uint8_t bits : glyph) {
    const std::uint64_t mask = detail::glyph_row_masks[bits];
    std::uint64_t row = (ink_bytes & mask) | (paper_bytes & ~mask);
    std::memcpy(top_left, &row, 8);
    top_left += stride;
  }
}

}  // namespace rdot
