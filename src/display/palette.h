// The fixed 16-colour palette and the pure conversions from the display's colour indices to RGB
// pixels. Backends (the window, the PNG writer) only upload what these functions produce.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "display/graphics_screen.h"

namespace rdot {

struct Rgb {
  std::uint8_t red;
  std::uint8_t green;
  std::uint8_t blue;
};

// The standard CGA/EGA colours, by colour index.
inline constexpr std::array<Rgb, 16> palette = {{
    {0x00, 0x00, 0x00},
    {0x00, 0x00, 0xAA},
    {0x00, 0xAA, 0x00},
    {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00},
    {0xAA, 0x00, 0xAA},
    {0xAA, 0x55, 0x00},
    {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55},
    {0x55, 0x55, 0xFF},
    {0x55, 0xFF, 0x55},
    {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55},
    {0xFF, 0x55, 0xFF},
    {0xFF, 0xFF, 0x55},
    {0xFF, 0xFF, 0xFF},
}};

// 0xAARRGGBB with full alpha, for 32-bit ARGB textures.
constexpr std::uint32_t argb_of(std::uint8_t index) {
  const Rgb c = palette[index & 15];
  return 0xFF000000u | (std::uint32_t{c.red} << 16) | (std::uint32_t{c.green} << 8) | c.blue;
}

// Width and height in pixels of the picture a screen shows: 320 x 200 in mode 7; in mode 0 eight
// pixels per text cell, 320 or 640 x 200.
struct ImageSize {
  int width;
  int height;
};

// Largest image any mode shows (80 text columns of 8 pixels by 25 rows of 8).
inline constexpr int max_image_width = max_text_columns * 8;
using ScreenIndices = std::array<std::uint8_t, max_image_width * screen_height>;

// Renders what the screen shows as colour indices, row by row with a stride of the returned
// width: the frame buffer in mode 7, the character screen drawn with the 8 x 8 glyphs in mode 0.
ImageSize render_screen_indices(const ScreenView& view, ScreenIndices& out);

}  // namespace rdot
