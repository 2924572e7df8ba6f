// Writing pictures: PNG, PAM, PPM and PGM, to a file or to standard output.
//
// The PNG encoder is our own chunk layer over zlib: the rows are cut into bands of a fixed size,
// each band deflated on its own (in parallel when asked) and the streams joined with sync
// flushes, so the bytes depend only on the picture and the metadata, never on the thread count.
// Palette pictures are packed at 1, 2, 4 or 8 bits by the palette's size. Files are written
// through PendingFile: whole or not at all, "-" for standard output (refused on a terminal).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "display/palette.h"
#include "platform/pending_file.h"

namespace rdot {

enum class PixelKind { indexed, grey, rgb, grey16 };

// A picture to write. Indexed: one palette index a pixel; grey: one byte; rgb: three bytes;
// grey16: two bytes, most significant first (a 16-bit PNG, or a PGM or PAM of maxval 65535).
struct ImageView {
  int width = 0;
  int height = 0;
  PixelKind kind = PixelKind::rgb;
  std::span<const Rgb> palette;  // indexed only, 1 to 256 entries
  std::span<const std::uint8_t> pixels;
};

struct PngText {
  std::string keyword;  // 1 to 79 Latin-1 characters
  std::string text;     // bytes outside printable ASCII are written as '?'
};

struct ImageMetadata {
  double dpi = 0;  // > 0: a pHYs chunk in pixels per metre
  // Without dpi, both > 0: a pHYs chunk of unknown unit, pixels per unit across and down (the
  // pixels' shape only: 6 and 5 make each pixel 5 wide by 6 tall).
  std::uint32_t aspect_across = 0;
  std::uint32_t aspect_down = 0;
  std::vector<PngText> texts;
  int max_value = 255;  // Netpbm only, 1 to 65535: samples scaled to it (2 bytes each above 255)
};

enum class ImageFormat { png, pam, ppm, pgm };

// The format a path asks for by its extension (case-insensitive .png .pam .ppm .pgm); "-" and
// any other name: nothing.
std::optional<ImageFormat> format_from_extension(std::string_view path);

// Receives encoded bytes; false means the bytes could not be taken and encoding stops.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual bool write(std::span<const std::uint8_t> bytes) = 0;
};

// The sink that writes into an open PendingFile; its failures throw the file's Error.
class FileSink final : public ByteSink {
 public:
  explicit FileSink(PendingFile& file) : file_(file) {}
  bool write(std::span<const std::uint8_t> bytes) override {
    file_.write(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    return true;
  }

 private:
  PendingFile& file_;
};

// Encoders. threads (>= 1) only sets how many bands are compressed at once.
bool encode_png(ByteSink& sink, const ImageView& image, const ImageMetadata& metadata,
                int threads = 1);
// P7 with TUPLTYPE RGB (GRAYSCALE for grey pictures); P6; P5 (grey pictures only).
bool encode_netpbm(ByteSink& sink, const ImageView& image, ImageFormat format, int max_value = 255);

// Writes the picture to path ("-" for standard output) in the given format. Throws Error, one
// line naming the path and the reason, on failure; a failed file write leaves no file. A path
// that is one of inputs (the files the picture was made from, through any link) is refused.
void write_image(const std::string& path, ImageFormat format, const ImageView& image,
                 const ImageMetadata& metadata, int threads = 1,
                 const std::vector<std::string>& inputs = {});

}  // namespace rdot
