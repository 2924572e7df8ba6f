// BMP, read here: the format is a header, a palette and rows of pixels (or RLE runs), and no
// well-kept small library in Debian reads it (libtiff does not; SDL's loader would tie image
// reading to SDL and converts to its own surfaces).
//
// Headers: OS/2 1.x (12 bytes), Windows 3 (40) with or without bit-field masks after it, its V2
// to V5 successors (52 to 124; masks inside) and OS/2 2.x (16 or 64). Pixels: 1, 2, 4 and 8 bits
// through a palette (uncompressed, RLE8 or RLE4; pixels that RLE skips take palette entry 0),
// 16 and 32 bits through bit fields (5-5-5 and 8-8-8 when none are given) and 24 bits BGR. A
// field of n bits is scaled to 8; an alpha field counts only with bit-field compression.
#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "platform/image_formats.h"

namespace rdot {
namespace {

[[noreturn]] void bmp_fail(const std::string& message) {
  throw Error("bad BMP: " + message);
}

std::uint32_t u16_at(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0] | p[1] << 8);
}

std::uint32_t u32_at(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// A bit field of a 16- or 32-bit pixel: its place, and its value scaled to 0..255.
struct Field {
  std::uint32_t mask = 0;
  int shift = 0;
  std::uint64_t top = 0;  // the largest value of the field

  explicit Field(std::uint32_t m) : mask(m) {
    if (mask == 0) return;
    shift = std::countr_zero(mask);
    top = mask >> shift;
    if ((top & (top + 1)) != 0) bmp_fail("a colour mask is not one run of bits");
  }
  std::uint16_t operator()(std::uint32_t pixel) const {
    if (mask == 0) return 0;
    const std::uint64_t v = (pixel & mask) >> shift;
    return static_cast<std::uint16_t>((v * 255 + top / 2) / top);
  }
};

constexpr std::uint32_t bi_rgb = 0, bi_rle8 = 1, bi_rle4 = 2, bi_bitfields = 3, bi_jpeg = 4,
                        bi_png = 5, bi_alphabitfields = 6;

// Decodes RLE8 or RLE4 data into palette indices, rows from the bottom (indices start as 0).
void decode_rle(std::span<const std::uint8_t> data, bool four_bits, std::size_t width,
                std::size_t height, std::vector<std::uint8_t>& indices) {
  std::size_t at = 0, x = 0, y = 0;
  const auto put = [&](std::uint8_t index) {
    if (x < width && y < height) indices[y * width + x] = index;
    ++x;
  };
  while (y < height) {
    if (data.size() - at < 2) bmp_fail("truncated RLE data");
    const std::uint8_t count = data[at], value = data[at + 1];
    at += 2;
    if (count > 0) {
      for (int i = 0; i < count; ++i)
        put(four_bits ? (i % 2 == 0 ? value >> 4 : value & 15) : value);
    } else if (value == 0) {  // end of line
      x = 0;
      ++y;
    } else if (value == 1) {  // end of bitmap
      return;
    } else if (value == 2) {  // move right and up
      if (data.size() - at < 2) bmp_fail("truncated RLE data");
      x += data[at];
      y += data[at + 1];
      at += 2;
    } else {  // value pixels as they are, padded to an even number of bytes
      const std::size_t bytes = four_bits ? (value + 1) / 2 : value;
      const std::size_t padded = bytes + (bytes & 1);
      if (data.size() - at < padded) bmp_fail("truncated RLE data");
      for (int i = 0; i < value; ++i) {
        const std::uint8_t b = data[at + (four_bits ? i / 2 : i)];
        put(four_bits ? (i % 2 == 0 ? b >> 4 : b & 15) : b);
      }
      at += padded;
    }
  }
}

}  // namespace

bool is_bmp(std::span<const std::uint8_t> first_bytes) {
  return first_bytes.size() >= 2 && first_bytes[0] == 'B' && first_bytes[1] == 'M';
}

RasterImage decode_bmp(std::span<const std::uint8_t> bytes, const ImageLimits& limits) {
  const std::uint8_t* b = bytes.data();
  if (bytes.size() < 18) bmp_fail("truncated header");
  const std::uint32_t pixels_at = u32_at(b + 10);
  const std::uint32_t header_size = u32_at(b + 14);
  const bool core = header_size == 12;
  const bool os2 = header_size == 16 || header_size == 64;
  if (!core && !os2 && header_size != 40 && header_size != 52 && header_size != 56 &&
      header_size != 108 && header_size != 124) {
    bmp_fail("unknown header size " + std::to_string(header_size));
  }
  if (bytes.size() < 14 + std::size_t{header_size}) bmp_fail("truncated header");
  const std::uint8_t* h = b + 14;
  std::int64_t width = 0, height = 0;
  std::uint32_t bits = 0, compression = bi_rgb, colours_used = 0;
  if (core) {
    width = u16_at(h + 4);
    height = u16_at(h + 6);
    bits = u16_at(h + 10);
  } else {
    width = static_cast<std::int32_t>(u32_at(h + 4));
    height = static_cast<std::int32_t>(u32_at(h + 8));
    bits = u16_at(h + 14);
    if (header_size >= 20) compression = u32_at(h + 16);
    if (header_size >= 36) colours_used = u32_at(h + 32);
  }
  const bool top_down = height < 0;
  height = top_down ? -height : height;
  check_image_size(width, height, limits);

  if (compression == bi_jpeg || compression == bi_png)
    throw Error("BMP holding a JPEG or PNG picture is not supported");
  if (os2 && compression > bi_rle4)
    bmp_fail("unknown OS/2 compression " + std::to_string(compression));
  const bool rle = compression == bi_rle8 || compression == bi_rle4;
  const bool fields = compression == bi_bitfields || compression == bi_alphabitfields;
  if (compression > bi_alphabitfields)
    bmp_fail("unknown compression " + std::to_string(compression));
  if ((compression == bi_rle8 && bits != 8) || (compression == bi_rle4 && bits != 4) ||
      (fields && bits != 16 && bits != 32) ||
      (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16 && bits != 24 &&
       bits != 32)) {
    bmp_fail(std::to_string(bits) + " bits a pixel with compression " +
             std::to_string(compression));
  }
  if (rle && top_down) bmp_fail("RLE rows cannot run from the top");

  // The masks: inside V2 and later headers, else after a 40-byte header.
  std::size_t after_header = 14 + std::size_t{header_size};
  std::uint32_t masks[4] = {0, 0, 0, 0};
  if (fields) {
    // As many masks as the header holds; a 40-byte header is followed by three, or four with
    // alpha.
    const int count = header_size == 40 ? (compression == bi_alphabitfields ? 4 : 3)
                                        : std::min<int>(4, static_cast<int>(header_size - 40) / 4);
    const std::uint8_t* m = h + 40;
    if (header_size == 40) {
      if (bytes.size() < after_header + 4 * count) bmp_fail("truncated colour masks");
      m = b + after_header;
      after_header += 4 * count;
    }
    for (int k = 0; k < count; ++k)
      masks[k] = u32_at(m + 4 * k);
    if (masks[0] == 0 && masks[1] == 0 && masks[2] == 0) bmp_fail("no colour masks");
  } else if (bits == 16) {
    masks[0] = 0x7c00, masks[1] = 0x03e0, masks[2] = 0x001f;
  } else if (bits == 32) {
    masks[0] = 0xff0000, masks[1] = 0x00ff00, masks[2] = 0x0000ff;
  }

  // The palette, of 2^bits entries or as many as the header says are used.
  std::vector<std::uint8_t> palette;  // RGB triples
  if (bits <= 8) {
    const std::size_t entry = core ? 3 : 4;
    std::size_t count = std::size_t{1} << bits;
    if (colours_used != 0) count = std::min<std::size_t>(count, colours_used);
    if ((bytes.size() - std::min(bytes.size(), after_header)) / entry < count)
      bmp_fail("truncated palette");
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint8_t* e = b + after_header + i * entry;
      palette.insert(palette.end(), {e[2], e[1], e[0]});
    }
  }

  if (pixels_at > bytes.size()) bmp_fail("truncated: no pixel data");
  if (pixels_at < after_header) bmp_fail("the pixel data starts inside the header");
  const std::span<const std::uint8_t> data = bytes.subspan(pixels_at);
  const Field red(masks[0]), green(masks[1]), blue(masks[2]), alpha(masks[3]);
  const int channels = masks[3] != 0 ? 4 : 3;
  RasterImage image = allocate_image(width, height, channels, 255, limits);
  const std::size_t w = static_cast<std::size_t>(width), rows = static_cast<std::size_t>(height);
  const std::size_t colour_count = palette.size() / 3;
  const auto from_palette = [&](std::uint32_t index, std::uint16_t* out) {
    if (index >= colour_count) {
      bmp_fail("colour " + std::to_string(index) + " is outside the palette of " +
               std::to_string(colour_count));
    }
    std::copy(palette.begin() + 3 * index, palette.begin() + 3 * index + 3, out);
  };
  const auto row_out = [&](std::size_t y) {  // y counts rows in the file's order
    return image.samples.data() + (top_down ? y : rows - 1 - y) * w * channels;
  };

  if (rle) {
    std::vector<std::uint8_t> indices(w * rows, 0);
    decode_rle(data, compression == bi_rle4, w, rows, indices);
    for (std::size_t y = 0; y < rows; ++y) {
      std::uint16_t* out = row_out(y);
      for (std::size_t x = 0; x < w; ++x)
        from_palette(indices[y * w + x], out + 3 * x);
    }
    return image;
  }

  const std::size_t stride = (w * bits + 31) / 32 * 4;
  if (data.size() / stride < rows) bmp_fail("truncated image data");
  for (std::size_t y = 0; y < rows; ++y) {
    const std::uint8_t* in = data.data() + y * stride;
    std::uint16_t* out = row_out(y);
    for (std::size_t x = 0; x < w; ++x, out += channels) {
      if (bits <= 8) {
        const std::size_t bit = x * bits;
        from_palette((in[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1), out);
      } else if (bits == 24) {
        const std::uint8_t* p = in + 3 * x;
        out[0] = p[2], out[1] = p[1], out[2] = p[0];
      } else {
        const std::uint32_t pixel = bits == 16 ? u16_at(in + 2 * x) : u32_at(in + 4 * x);
        out[0] = red(pixel), out[1] = green(pixel), out[2] = blue(pixel);
        if (channels == 4) out[3] = alpha(pixel);
      }
    }
  }
  return image;
}

}  // namespace rdot
