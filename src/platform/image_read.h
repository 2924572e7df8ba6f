// Reading raster images from outside: PNG (through libpng) and Netpbm (PBM, PGM, PPM and PAM,
// plain and binary) here, JPEG, WebP, GIF, TIFF and BMP in image_formats.h, sniffed from their
// first bytes.
//
// An ImageReader reads the header first and then gives the image row by row, holding no more
// than a row (and its input buffer): a PNG that is not interlaced through libpng one row at a
// time, every Netpbm kind by rows. An interlaced PNG, whose rows come in passes, is decoded whole
// when the header has been read, and so are other formats (from their bytes, read whole up to a
// cap that the pixel limit sets); these count against ImageLimits::max_whole_pixels.
//
// A decoded row holds the channels of each pixel side by side, each sample in 0..max_value. PNG
// palettes are expanded to RGB (to RGBA where a tRNS chunk gives transparency, and grey with tRNS
// becomes grey+alpha); PNG bit depths below 8 are scaled up to 8 bits, so a PNG always yields
// max_value 255 or 65535. Netpbm samples keep the file's maxval; a PBM bit becomes a grey sample
// of maxval 1 with white = 1 (PBM's 1 is black).
//
// Every failure (not an image, truncated or corrupt data, a size of zero or over the pixel limit)
// throws Error with a one-line message. The size is checked against the limit from the header,
// before anything of the image's size is allocated.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>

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
  // At most this many pixels wide (0: any width within max_pixels and max_side).
  std::int64_t max_width = 0;
  // Neither side longer than this (0: max_pixels, at most 2^31 - 1).
  std::int64_t max_side = 0;
  // Images decoded whole (an interlaced PNG): at most this many pixels (0: max_pixels).
  std::int64_t max_whole_pixels = 0;
  // Formats decoded whole from their bytes read at most this many bytes of a file: 2 GiB.
  std::int64_t max_file_bytes = std::int64_t{1} << 31;
};

// An image read row by row, from a file, standard input or bytes in memory.
class ImageReader {
 public:
  // Opens the file at path ("-" is standard input) and reads its header. Every Error of the
  // reader, the rows' included, starts with the path ("standard input" for "-").
  explicit ImageReader(const std::string& path_or_dash, const ImageLimits& limits = {});
  // Reads the image held in bytes, which must outlive the reader.
  explicit ImageReader(std::span<const std::uint8_t> bytes, const ImageLimits& limits = {});
  ~ImageReader();
  ImageReader(const ImageReader&) = delete;
  ImageReader& operator=(const ImageReader&) = delete;

  int width() const;
  int height() const;
  int channels() const;
  int max_value() const;
  // Whether the rows come from the input as they are asked for (else the image was decoded whole).
  bool streamed() const;
  // The file's name as messages give it ("standard input" for "-"; empty for bytes).
  const std::string& name() const;

  // The next row's width() x channels() samples, rows from the top. Throws Error.
  void read_row(std::uint16_t* samples);
  // For a binary PGM, PPM or PAM file (packed() true): the next row's samples as the file holds
  // them, one byte a sample when the maxval is under 256, else two, most significant first; each
  // checked against the maxval. Valid until the next read. Throws Error.
  const std::uint8_t* read_packed_row();
  // The next count rows so, straight into into (count x width x channels samples' bytes).
  void read_packed_rows(int count, std::uint8_t* into);
  bool packed() const;
  // Whether packed rows can also be read at their place in the file (a regular file): count rows
  // from row first, on any thread at once, without moving the reading on.
  bool reads_at() const;
  void read_packed_rows_at(int first, int count, std::uint8_t* into) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Decodes a whole image file of any format read (image_formats.h) held in bytes (for Netpbm, the
// first image of the file; bytes after it are ignored). Throws Error.
RasterImage decode_image(std::span<const std::uint8_t> bytes, const ImageLimits& limits = {});

// Reads the file at path ("-" is standard input) and decodes it whole. Throws Error whose
// message starts with the path ("standard input" for "-").
RasterImage read_image_file(const std::string& path_or_dash, const ImageLimits& limits = {});

}  // namespace rdot
