// Writing a picture of the display's colour indices as a PNG file: each pixel scaled into a block
// of whole pixels, then encoded by encode_png (image_write.h).
//
// The file is a palette PNG with bit depth 4 whose 16 entries are the display's palette, so a
// pixel's value in the file is its colour index (readers that ask for RGB get the palette's
// colours). It goes out through a PendingFile, so it is whole or absent, or goes into standard
// output, as that writer decides for its target.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/pending_file.h"

namespace rdot {

struct PngOptions {
  int scale = 1;        // each source pixel becomes scale x scale pixels; 1 to 16
  bool aspect = false;  // also stretch rows so that each source pixel is 6/5 as tall as wide
  // When set (both 1 to 16), instead of scale and aspect: each source pixel becomes a
  // block_width x block_height block, and pHYs records square pixels.
  int block_width = 0;
  int block_height = 0;
};

// Options that show a width x height picture at 4:3 in the smallest whole blocks: a 320 x 200
// screen becomes 1600 x 1200, each pixel a 5 x 6 block; 640 x 200 becomes 3200 x 2400 (5 x 12).
PngOptions four_by_three_blocks(int width, int height);

// Writes the width x height picture in indices (row by row from the top; each value's low four
// bits are the colour index) to path.
//
// Output size: (width * scale) x (height * scale) without aspect, and then a pHYs chunk records
// the 5:6 pixel aspect (each pixel 6/5 as tall as wide; unit unknown), so that a 320 x 200 picture
// shows at 4:3. With aspect the height is height * scale * 6 / 5, nearest-neighbour: output row r
// shows source row r * 5 / (6 * scale), rounded down, and no pHYs chunk is written.
//
// Into an open file, which the caller commits; a failure throws Error (through PendingFile::fail,
// so that the file is never committed), or std::bad_alloc when memory runs out.
void write_png(PendingFile& file, std::span<const std::uint8_t> indices, int width, int height,
               const PngOptions& options);

// Opens path ("-" for standard output), writes and commits. With no_overwrite an existing file at
// path is left alone and the call fails. Throws Error with a one-line reason on failure (memory
// running out included), which leaves no new or partial regular file behind.
void write_png(const std::string& path, std::span<const std::uint8_t> indices, int width,
               int height, const PngOptions& options, bool no_overwrite = false);

}  // namespace rdot
