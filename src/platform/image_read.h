// Reading raster images from outside: PNG (through libpng) and Netpbm (PBM, PGM, PPM and PAM,
// plain and binary) here, JPEG, WebP, GIF, TIFF and BMP in image_formats.h, sniffed from their
// first bytes.
//
// A decoded image is a RasterImage: its samples row by row from the top, the channels of each
// pixel side by side, each sample in 0..max_value. PNG palettes are expanded to RGB (to RGBA where
// a tRNS chunk gives transparency, and grey with tRNS becomes grey+alpha); PNG bit depths below 8
// are scaled up to 8 bits, so a PNG always yields max_value 255 or 65535. Netpbm samples keep the
// file's maxval; a PBM bit becomes a grey sample of maxval 1 with white = 1 (PBM's 1 is black).
//
// Every failure (not an image, truncated or corrupt data, a size of zero or over the pixel limit)
// throws ImageError with a one-line message. The size is checked against the limit from the header,
// before the samples are allocated.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/uncleared_vector.h"

namespace rdot {

struct RasterImage {
  int width = 0;
  int height = 0;
  int channels = 0;                        // 1 grey, 2 grey+alpha, 3 RGB, 4 RGBA
  int max_value = 255;                     // 255, 65535 or a Netpbm maxval (1..65535)
  UnclearedVector<std::uint16_t> samples;  // width * height * channels, row-major, interleaved
};

struct ImageLimits {
  // At most this many pixels (width * height): 16384 x 16384.
  std::int64_t max_pixels = std::int64_t{16384} * 16384;
  // read_image_file reads at most this many bytes of a file or of standard input: 2 GiB.
  std::int64_t max_file_bytes = std::int64_t{1} << 31;
};

using ImageError = Error;

// The samples of a binary PGM, PPM or PAM image as the file holds them, checked (size, limit,
// length, every sample at most the maxval) but not converted: one byte a sample when the maxval is
// under 256, else two, most significant first. Lets a caller convert them straight to its own form.
struct PackedSamples {
  int width = 0;
  int height = 0;
  int channels = 0;
  int max_value = 255;
  std::span<const std::uint8_t> bytes;  // width * height * channels samples, in the file's bytes
};

// The packed samples when bytes hold a binary PGM, PPM or PAM file; nothing for any other kind
// (PNG, PBM, plain Netpbm, not an image), which decode_image handles. Throws ImageError for a bad
// binary PGM, PPM or PAM file, with the message decode_image gives.
std::optional<PackedSamples> find_packed_samples(std::span<const std::uint8_t> bytes,
                                                 const ImageLimits& limits = {});

// A file's bytes, read whole.
struct FileBytes {
  std::string name;  // the path, or "standard input"
  std::unique_ptr<std::uint8_t[]> data;
  std::size_t size = 0;
  std::span<const std::uint8_t> bytes() const { return {data.get(), size}; }
};

// Reads the file at path ("-" is standard input) in one buffer, not cleared before the read; a
// large regular file at path is read in parts on up to threads threads at once. Throws
// ImageError naming the path ("standard input" for "-") when it cannot be read or is larger
// than limits.max_file_bytes.
FileBytes read_file_bytes(const std::string& path_or_dash, const ImageLimits& limits = {},
                          int threads = 1);

// Decodes a whole image file of any format read (image_formats.h) held in bytes (for Netpbm, the
// first image of the file; bytes after it are ignored). Throws ImageError.
RasterImage decode_image(std::span<const std::uint8_t> bytes, const ImageLimits& limits = {});

// Reads the file at path ("-" is standard input) and decodes it. Throws ImageError whose message
// starts with the path ("standard input" for "-"), also when the file cannot be read or is larger
// than limits.max_file_bytes.
RasterImage read_image_file(const std::string& path_or_dash, const ImageLimits& limits = {});

}  // namespace rdot
