// Pictures the tests read back: PNG files through libpng, and captures of a window as binary PPM
// (what `import -window ID -depth 8 ppm:-` writes), with the screen's pixels sampled out of the
// window's letterbox.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rdot::testing {

struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;  // 3 bytes a pixel, rows from the top
};

struct PngImage : RgbImage {
  std::string error;                  // empty when the file was read
  std::vector<std::uint8_t> indices;  // a palette PNG's pixel values; empty for other kinds
  struct PixelSize {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    int unit = 0;  // PNG_RESOLUTION_UNKNOWN or PNG_RESOLUTION_METER
  };
  std::optional<PixelSize> pixel_size;  // the pHYs chunk, when there is one
};

// Any PNG, as 8-bit RGB; on failure only error is set.
PngImage read_png(const std::filesystem::path& path);

// A binary PPM with 8-bit samples; nothing when the bytes are not one.
std::optional<RgbImage> parse_ppm(std::string_view bytes);

// The colour index that the window shows at the centre of each of the 320 x 200 screen pixels,
// row by row, placed as the window host letterboxes the picture; -1 where the colour there is
// none of the palette's (a blended or foreign pixel).
std::vector<int> screen_indices_in_window(const RgbImage& window);

// The stage of a run that a window's 320 x 200 colour indices show: the tile trial (its heading on
// text row 1), a stereogram being built (row 1 blank, pixels drawn below the heading's rows), or
// the finished stereogram (the two markers on row 1: cells 15 and 19 drawn, 16 to 18 blank).
enum class ShownStage { other, tile_trial, building, finished };
ShownStage shown_stage(const std::vector<int>& shown);

}  // namespace rdot::testing
