// Writing a picture of colour indices as a PNG file.
//
// The file is a palette PNG with bit depth 8 whose 16 entries are the display's palette, so a
// pixel's value in the file is its colour index (readers that ask for RGB get the palette's
// colours). The file appears whole or not at all: it is written to a temporary file in the target's
// directory, flushed to disk and renamed into place; on any failure the temporary file is removed.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace rdot {

struct PngOptions {
  int scale = 1;        // each source pixel becomes scale x scale pixels; 1 to 16
  bool aspect = false;  // also stretch rows so that each source pixel is 6/5 as tall as wide
};

// Writes the width x height picture in indices (row by row from the top; each value's low four
// bits are the colour index) to path.
//
// Output size: (width * scale) x (height * scale) without aspect, and then a pHYs chunk records
// the 5:6 pixel aspect (each pixel 6/5 as tall as wide; unit unknown), so that a 320 x 200 picture
// shows at 4:3. With aspect the height is height * scale * 6 / 5, nearest-neighbour: output row r
// shows source row r * 5 / (6 * scale), rounded down, and no pHYs chunk is written.
//
// With no_overwrite an existing file at path is left alone and the call fails. Returns an empty
// string on success, else a one-line reason; a failure leaves no file behind.
std::string write_png(const std::string& path, std::span<const std::uint8_t> indices, int width,
                      int height, const PngOptions& options, bool no_overwrite = false);

}  // namespace rdot
