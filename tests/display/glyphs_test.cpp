#include "display/glyphs.h"

#include <array>
#include <bit>
#include <map>
#include <string>

#include <gtest/gtest.h>

namespace rdot {
namespace {

constexpr Glyph blank{};

bool is_drawn(int code) {
  return (code >= 32 && code <= 126) || code == 176 || code == 177 || code == 178 || code == 219;
}

int lit_pixels(const Glyph& glyph) {
  int count = 0;
  for (std::uint8_t row : glyph)
    count += std::popcount(row);
  return count;
}

std::string name_of(int code) {
  return std::to_string(code) +
         (code > 32 && code < 127 ? std::string(" '") + char(code) + "'" : "");
}

TEST(Glyphs, SpaceAndEveryCodeWithoutAGlyphAreBlank) {
  EXPECT_EQ(glyph_for(32), blank);
  for (int code = 0; code < 256; ++code) {
    if (is_drawn(code)) continue;
    EXPECT_EQ(glyph_for(static_cast<std::uint8_t>(code)), blank) << name_of(code);
  }
}

TEST(Glyphs, EveryVisibleCharacterHasPixelsAndItsOwnShape) {
  std::map<Glyph, int> first_code_of;
  for (int code = 33; code <= 126; ++code) {
    const Glyph& glyph = glyph_for(static_cast<std::uint8_t>(code));
    EXPECT_GT(lit_pixels(glyph), 0) << name_of(code);
    const auto [it, inserted] = first_code_of.emplace(glyph, code);
    EXPECT_TRUE(inserted) << name_of(code) << " has the same bitmap as " << name_of(it->second);
  }
}

// The convergence markers use 177; its alternating pixels must be exact, and the three shades
// must step from light to dark below the full block.
TEST(Glyphs, ShadesAreAlternatingPatternsOfRisingDensity) {
  const Glyph medium{0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA};
  EXPECT_EQ(glyph_for(177), medium);
  EXPECT_EQ(lit_pixels(glyph_for(176)), 16);
  EXPECT_EQ(lit_pixels(glyph_for(177)), 32);
  EXPECT_EQ(lit_pixels(glyph_for(178)), 48);
  EXPECT_EQ(lit_pixels(glyph_for(219)), 64);
}

// Letters and digits leave the right column and the bottom row blank so that neighbouring cells
// never touch; only the descenders reach into the bottom row.
TEST(Glyphs, LettersAndDigitsKeepTheSpacingColumnAndRow) {
  const std::string descenders = "gjpqy";
  for (int code = 33; code <= 126; ++code) {
    const char c = static_cast<char>(code);
    const bool alphanumeric =
        (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!alphanumeric) continue;
    const Glyph& glyph = glyph_for(static_cast<std::uint8_t>(code));
    for (std::uint8_t row : glyph)
      EXPECT_EQ(row & 0x01, 0) << name_of(code);
    if (descenders.find(c) == std::string::npos)
      EXPECT_EQ(glyph[7], 0) << name_of(code);
    else
      EXPECT_NE(glyph[7], 0) << name_of(code) << " has no descender";
  }
}

// Bit 7 is the leftmost pixel, set bits take the ink and clear ones the paper, and each row lands
// one stride further on; the pixels between the rows are left alone.
TEST(Glyphs, DrawingPutsEachRowAtItsStrideLeftmostBitFirst) {
  const Glyph corner = {0x80, 0x41, 0, 0, 0, 0, 0, 0xFF};
  constexpr int stride = 10;
  std::array<std::uint8_t, 7 * stride + 8> pixels;
  pixels.fill(99);
  draw_glyph(corner, 4, 1, pixels.data(), stride);
  const std::string expected_rows[8] = {"41111111", "14111114", "11111111", "11111111",
                                        "11111111", "11111111", "11111111", "44444444"};
  for (int y = 0; y < 8; ++y) {
    std::string row;
    for (int x = 0; x < 8; ++x)
      row += static_cast<char>('0' + pixels[y * stride + x]);
    EXPECT_EQ(row, expected_rows[y]) << "row " << y;
    if (y < 7) {
      EXPECT_EQ(pixels[y * stride + 8], 99) << "past row " << y;
      EXPECT_EQ(pixels[y * stride + 9], 99) << "past row " << y;
    }
  }
}

}  // namespace
}  // namespace rdot
