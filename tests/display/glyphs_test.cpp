#include "display/glyphs.h"

#include <array>
#include <bit>
#include <map>
#include <string>

#include <gtest/gtest.h>

namespace rdot {
namespace {

constexpr Glyph blank{};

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

// The control codes, the space and the no-break space at 255 draw nothing.
TEST(Glyphs, ControlCodesAndTheSpacesAreBlank) {
  for (int code = 0; code <= 32; ++code)
    EXPECT_EQ(glyph_for(static_cast<std::uint8_t>(code)), blank) << name_of(code);
  EXPECT_EQ(glyph_for(255), blank);
}

TEST(Glyphs, EveryVisibleCharacterHasPixelsAndItsOwnShape) {
  std::map<Glyph, int> first_code_of;
  for (int code = 33; code <= 254; ++code) {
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

// Above ASCII only the shades, the lines and the blocks reach the right column; the letters and
// signs keep it blank so that they never touch their right-hand neighbour.
TEST(Glyphs, UpperHalfLettersAndSignsKeepTheSpacingColumn) {
  for (int code = 127; code <= 254; ++code) {
    if (code >= 176 && code <= 223) continue;
    for (std::uint8_t row : glyph_for(static_cast<std::uint8_t>(code)))
      EXPECT_EQ(row & 0x01, 0) << name_of(code);
  }
}

// The arms of a box-drawing character: 0 none, 1 a single line, 2 a double line.
struct BoxArms {
  int code;
  int up, down, left, right;
};

constexpr BoxArms box_characters[] = {
    {179, 1, 1, 0, 0}, {180, 1, 1, 1, 0}, {181, 1, 1, 2, 0}, {182, 2, 2, 1, 0}, {183, 0, 2, 1, 0},
    {184, 0, 1, 2, 0}, {185, 2, 2, 2, 0}, {186, 2, 2, 0, 0}, {187, 0, 2, 2, 0}, {188, 2, 0, 2, 0},
    {189, 2, 0, 1, 0}, {190, 1, 0, 2, 0}, {191, 0, 1, 1, 0}, {192, 1, 0, 0, 1}, {193, 1, 0, 1, 1},
    {194, 0, 1, 1, 1}, {195, 1, 1, 0, 1}, {196, 0, 0, 1, 1}, {197, 1, 1, 1, 1}, {198, 1, 1, 0, 2},
    {199, 2, 2, 0, 1}, {200, 2, 0, 0, 2}, {201, 0, 2, 0, 2}, {202, 2, 0, 2, 2}, {203, 0, 2, 2, 2},
    {204, 2, 2, 0, 2}, {205, 0, 0, 2, 2}, {206, 2, 2, 2, 2}, {207, 1, 0, 2, 2}, {208, 2, 0, 1, 1},
    {209, 0, 1, 2, 2}, {210, 0, 2, 1, 1}, {211, 2, 0, 0, 1}, {212, 1, 0, 0, 2}, {213, 0, 1, 0, 2},
    {214, 0, 2, 0, 1}, {215, 2, 2, 1, 1}, {216, 1, 1, 2, 2}, {217, 1, 0, 1, 0}, {218, 0, 1, 0, 1},
};

// Column x of a glyph as a byte, bit 7 the top row.
std::uint8_t column_of(const Glyph& glyph, int x) {
  std::uint8_t column = 0;
  for (int y = 0; y < 8; ++y)
    column = static_cast<std::uint8_t>(column << 1 | ((glyph[y] >> (7 - x)) & 1));
  return column;
}

// Boxes join across cells: each arm meets the cell's edge in the same pixels as the matching arm
// of any neighbour (a single vertical line in columns 3 and 4, a double one in columns 1, 2, 5 and
// 6; a single horizontal line in row 3, a double one in rows 2 and 5), and an edge without an arm
// stays dark.
TEST(Glyphs, BoxDrawingArmsMeetTheEdgesWhereTheirNeighboursDo) {
  constexpr std::uint8_t vertical_edge[] = {0x00, 0x18, 0x66};
  constexpr std::uint8_t horizontal_edge[] = {0x00, 0x10, 0x24};
  std::map<std::array<int, 4>, int> code_of_arms;
  for (const BoxArms& box : box_characters) {
    const Glyph& glyph = glyph_for(static_cast<std::uint8_t>(box.code));
    EXPECT_EQ(glyph[0], vertical_edge[box.up]) << box.code << " top";
    EXPECT_EQ(glyph[7], vertical_edge[box.down]) << box.code << " bottom";
    EXPECT_EQ(column_of(glyph, 0), horizontal_edge[box.left]) << box.code << " left";
    EXPECT_EQ(column_of(glyph, 7), horizontal_edge[box.right]) << box.code << " right";
    const auto [it, inserted] =
        code_of_arms.emplace(std::array{box.up, box.down, box.left, box.right}, box.code);
    EXPECT_TRUE(inserted) << box.code << " has the arms of " << it->second;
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
