// Text laid over the view's pictures: the help list and the messages that stand in for a picture,
// drawn in the 8 x 8 character glyphs, each glyph pixel a scale x scale block.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace rdot {

// The glyph scale for a window: 1 up to 640 pixels wide, 2 up to 1600, then 3.
int overlay_scale(int width);

// Draws the lines, left-aligned in a box centred in the width x height pixels 0xAARRGGBB,
// white on a dark grey panel with a margin of one character; lines too long for the picture are
// broken at spaces, and rows that do not fit are left out. Characters without a glyph show as
// blanks.
void draw_text_panel(std::span<std::uint32_t> argb, int width, int height,
                     std::span<const std::string> lines, int scale);

}  // namespace rdot
