// Writing pictures: PNG, PAM, PPM and PGM, to a file or to standard output.
//
// The PNG encoder is our own chunk layer over zlib: the rows are cut into bands of a fixed size,
// each band deflated on its own (in parallel when asked) and the streams joined with sync
// flushes, so the bytes depend only on the picture and the metadata, never on the thread count.
// Palette pictures are packed at 1, 2, 4 or 8 bits by the palette's size. Files are written
// through PendingFile: whole or not at all, "-" for standard output (refused on a terminal).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "display/palette.h"
#include "platform/pending_file.h"

namespace rdot {

enum class PixelKind { indexed, grey, rgb, grey16, grey_alpha, grey_alpha16 };

// A picture to write. Indexed: one palette index a pixel; grey: one byte; rgb: three bytes;
// grey16: two bytes, most significant first (a 16-bit PNG, or a PGM or PAM of maxval 65535);
// grey_alpha: grey then alpha, one byte each; grey_alpha16: the same, two bytes each, most
// significant first. The two with alpha are written as PNG only.
struct ImageView {
  int width = 0;
  int height = 0;
  PixelKind kind = PixelKind::rgb;
  std::span<const Rgb> palette;  // indexed only, 1 to 256 entries
  std::span<const std::uint8_t> pixels;
};

// The pixels of an indexed, grey or rgb picture as RGB, three bytes a pixel: its own bytes when
// rgb, else expanded into scratch (indexed through the palette, grey repeated).
inline const std::uint8_t* rgb_pixels(const ImageView& image, std::vector<std::uint8_t>& scratch) {
  if (image.kind == PixelKind::rgb) return image.pixels.data();
  scratch.resize(image.pixels.size() * 3);
  for (std::size_t i = 0; i < image.pixels.size(); ++i) {
    const Rgb c = image.kind == PixelKind::indexed
                      ? image.palette[image.pixels[i]]
                      : Rgb{image.pixels[i], image.pixels[i], image.pixels[i]};
    scratch[3 * i] = c.red;
    scratch[3 * i + 1] = c.green;
    scratch[3 * i + 2] = c.blue;
  }
  return scratch.data();
}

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

// A picture's layout without its pixels.
struct PictureShape {
  int width = 0;
  int height = 0;
  PixelKind kind = PixelKind::rgb;
  std::span<const Rgb> palette;  // indexed only, 1 to 256 entries
};

// Encodes a picture band by band, as its rows are made: bands are encoded on several threads at
// once and written in order, so only the bands in flight are held. The bytes are those of
// encode_png and encode_netpbm for the whole picture (a PNG band is one IDAT chunk, deflated on
// its own: the same bands, whatever the thread count or the bands in flight).
class BandEncoder {
 public:
  // format: png, pam, ppm or pgm (grey pictures only); metadata.max_value 1 to 65535.
  BandEncoder(ImageFormat format, const PictureShape& shape, const ImageMetadata& metadata);
  ~BandEncoder();
  BandEncoder(const BandEncoder&) = delete;
  BandEncoder& operator=(const BandEncoder&) = delete;

  // Rows a band (the last band may have fewer), and bands in all.
  int band_rows() const { return band_rows_; }
  int band_count() const { return (shape_.height + band_rows_ - 1) / band_rows_; }
  // The bytes a thread's scratch and a band in flight take.
  std::size_t worker_bytes() const;
  std::size_t band_bytes() const;

  // Room for in_flight bands encoded and not yet written, and scratch for workers threads.
  void reserve(int in_flight, int workers);
  // Encodes band from its rows' pixels, on the scratch of worker (0 to workers - 1). Bands go at
  // once on different workers, each less than in_flight after the next one to write.
  void encode(int band, int worker, std::span<const std::uint8_t> pixels);
  // Writes the next band: the file's start before the first, its end after the last. False when
  // the sink refused the bytes or the band could not be encoded.
  bool write_next(ByteSink& sink);

 private:
  struct Slot;
  struct Worker;
  ImageFormat format_;
  PictureShape shape_;
  ImageMetadata metadata_;
  int bits_ = 8;
  std::size_t row_bytes_ = 0;  // a row as encoded (a PNG row with its filter byte)
  int band_rows_ = 1;
  int next_ = 0;
  std::uint32_t adler_ = 1;
  std::vector<Slot> slots_;
  std::unique_ptr<std::uint8_t[]> arena_;  // the compressors' states, one part a worker
  std::vector<Worker> workers_;            // after arena_: ended before it is freed
};

// Takes bytes for an open PendingFile as FileSink does, gathered into writes of a megabyte: for
// bands that come small and many. The file's failures throw its Error.
class BufferedFileSink final : public ByteSink {
 public:
  explicit BufferedFileSink(PendingFile& file) : file_(file) {}
  ~BufferedFileSink() override;
  bool write(std::span<const std::uint8_t> bytes) override;
  // Writes what is gathered.
  void flush();

 private:
  PendingFile& file_;
  std::vector<std::uint8_t> gathered_;
};

// Writes the picture to path ("-" for standard output) in the given format. Throws Error, one
// line naming the path and the reason, on failure; a failed file write leaves no file. A path
// that is one of inputs (the files the picture was made from, through any link) is refused.
void write_image(const std::string& path, ImageFormat format, const ImageView& image,
                 const ImageMetadata& metadata, int threads = 1,
                 const std::vector<std::string>& inputs = {});

}  // namespace rdot
