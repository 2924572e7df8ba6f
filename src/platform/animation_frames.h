// Parts the animation readers share: a file read whole, the canvas size checked against the
// pixel limit, and an empty canvas.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/image_read.h"

namespace rdot {

// A file's bytes, read whole (animated WebP and APNG are decoded from memory).
struct FileBytes {
  std::unique_ptr<std::uint8_t[]> data;
  std::size_t size = 0;
};
// Throws Error naming the file when it cannot be read whole or is over the limit's bytes.
FileBytes read_file_bytes(const std::string& path, const ImageLimits& limits);

// Throws Error naming the file when the canvas has no pixels or too many.
void check_size(const std::string& path, int width, int height, const ImageLimits& limits);

// A transparent RGBA canvas, 16 bits a sample.
RasterImage canvas_picture(int width, int height);

}  // namespace rdot
