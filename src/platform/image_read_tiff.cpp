// TIFF through libtiff, from memory. The first page's strips or tiles are decoded one at a time
// into a buffer of one block and unpacked into the image, so that 16-bit samples keep their 16
// bits (libtiff's own RGBA reader gives 8); only YCbCr stored without JPEG compression goes
// through that reader. libtiff's errors and warnings go to handlers of this file (the first error
// becomes the message; warnings are dropped), never to standard error.
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/image_formats.h"

namespace rdot {
namespace {

// Samples a pixel read at most: colour and alpha, and a few extra ones that are skipped.
constexpr int max_samples = 8;

struct TiffSource {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at;
  char message[200];
};

tmsize_t tiff_on_read(thandle_t handle, void* out, tmsize_t length) {
  auto* source = static_cast<TiffSource*>(handle);
  if (length < 0 || source->at >= source->size) return 0;
  const std::size_t n = std::min(static_cast<std::size_t>(length), source->size - source->at);
  std::memcpy(out, source->data + source->at, n);
  source->at += n;
  return static_cast<tmsize_t>(n);
}

tmsize_t tiff_on_write(thandle_t, void*, tmsize_t) {
  return -1;
}

toff_t tiff_on_seek(thandle_t handle, toff_t offset, int whence) {
  auto* source = static_cast<TiffSource*>(handle);
  const toff_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? source->at : source->size;
  const toff_t target = base + offset;
  if (target > (toff_t{1} << 62)) return static_cast<toff_t>(-1);
  source->at = static_cast<std::size_t>(target);
  return target;
}

int tiff_on_close(thandle_t) {
  return 0;
}

toff_t tiff_on_size(thandle_t handle) {
  return static_cast<TiffSource*>(handle)->size;
}

int tiff_on_map(thandle_t handle, void** base, toff_t* size) {
  auto* source = static_cast<TiffSource*>(handle);
  *base = const_cast<std::uint8_t*>(source->data);
  *size = source->size;
  return 1;
}

void tiff_on_unmap(thandle_t, void*, toff_t) {}

int tiff_on_error(TIFF*, void* user, const char*, const char* format, va_list arguments) {
  auto* source = static_cast<TiffSource*>(user);
  if (source->message[0] == '\0') {
    std::vsnprintf(source->message, sizeof source->message, format, arguments);
    for (char& c : source->message)
      if (c == '\n' || c == '\r') c = ' ';
  }
  return 1;
}

int tiff_on_warning(TIFF*, void*, const char*, const char*, va_list) {
  return 1;
}

[[noreturn]] void tiff_fail(const TiffSource& source, const char* otherwise) {
  throw Error(std::string("bad TIFF: ") + (source.message[0] != '\0' ? source.message : otherwise));
}

// The shape of the first page as the reader uses it.
struct TiffLayout {
  std::uint32_t width = 0, height = 0;
  std::uint16_t samples = 1;  // samples a pixel in the file
  std::uint16_t bits = 1;
  std::uint16_t photometric = 0;
  bool separate = false;  // one plane a sample
  int colours = 1;        // 1 grey or palette index, 3 RGB
  int alpha_sample = -1;  // the sample that is alpha, or -1
  bool premultiplied = false;
  bool palette = false;
  const std::uint16_t* map[3] = {};  // the palette's red, green and blue, 16 bits an entry
  bool map_is_8_bit = false;         // some writers put 8-bit values in the palette
};

// Unpacks the sample at index i of a row of bits-bit samples (rows start on a byte).
inline std::uint32_t sample_at(const std::uint8_t* row, std::size_t i, int bits) {
  switch (bits) {
    case 8:
      return row[i];
    case 16: {
      std::uint16_t v;
      std::memcpy(&v, row + 2 * i, 2);  // libtiff gives 16-bit samples in the machine's order
      return v;
    }
    default: {
      const std::size_t bit = i * bits;
      return (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
    }
  }
}

// Copies a decoded block (block_width x rows pixels at x0, y0; the samples from first_sample on,
// count a pixel) into the image.
void unpack_block(const TiffLayout& layout, const std::uint8_t* block, std::size_t row_bytes,
                  std::uint32_t x0, std::uint32_t y0, std::uint32_t block_width, std::uint32_t rows,
                  int first_sample, int count, RasterImage& image) {
  const std::uint32_t top = (1u << layout.bits) - 1;
  const bool white_is_zero = layout.photometric == PHOTOMETRIC_MINISWHITE;
  const std::uint32_t x_end = std::min<std::uint32_t>(x0 + block_width, layout.width);
  const std::uint32_t y_end = std::min<std::uint32_t>(y0 + rows, layout.height);
  const int channels = image.channels;
  for (std::uint32_t y = y0; y < y_end; ++y) {
    const std::uint8_t* row = block + (y - y0) * row_bytes;
    std::uint16_t* out = image.samples.data() + (std::size_t{y} * layout.width + x0) * channels;
    for (std::uint32_t x = x0; x < x_end; ++x, out += channels) {
      for (int k = 0; k < count; ++k) {
        const int s = first_sample + k;
        std::uint32_t v = sample_at(row, std::size_t{x - x0} * count + k, layout.bits);
        if (s == layout.alpha_sample) {
          out[channels - 1] = static_cast<std::uint16_t>(layout.bits < 8 ? v * 255 / top : v);
        } else if (s >= layout.colours) {
          continue;  // an extra sample that is not alpha
        } else if (layout.palette) {
          for (int c = 0; c < 3; ++c) {
            const std::uint32_t entry = layout.map[c][v];
            out[c] = static_cast<std::uint16_t>(layout.map_is_8_bit ? entry : (entry + 128) / 257);
          }
        } else {
          if (white_is_zero) v = top - v;
          out[s] = static_cast<std::uint16_t>(layout.bits < 8 ? v * 255 / top : v);
        }
      }
    }
  }
}

// Undoes premultiplied alpha: each colour back to its value over the alpha, rounded.
void unpremultiply(RasterImage& image) {
  const std::uint32_t top = static_cast<std::uint32_t>(image.max_value);
  const int channels = image.channels;
  for (std::size_t p = 0; p < image.samples.size(); p += channels) {
    const std::uint32_t a = image.samples[p + channels - 1];
    if (a == 0 || a == top) continue;
    for (int c = 0; c < channels - 1; ++c) {
      const std::uint32_t v = (image.samples[p + c] * top + a / 2) / a;
      image.samples[p + c] = static_cast<std::uint16_t>(std::min(v, top));
    }
  }
}

void read_blocks(TIFF* tif, const TiffSource& source, const TiffLayout& layout,
                 RasterImage& image) {
  const bool tiled = TIFFIsTiled(tif);
  std::uint32_t block_width = layout.width, block_height = 0;
  if (tiled) {
    if (!TIFFGetField(tif, TIFFTAG_TILEWIDTH, &block_width) ||
        !TIFFGetField(tif, TIFFTAG_TILELENGTH, &block_height) || block_width == 0 ||
        block_height == 0) {
      throw Error("bad TIFF: no tile size");
    }
  } else {
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &block_height);
    block_height = std::clamp<std::uint32_t>(block_height, 1, layout.height);
  }
  // The block buffer is sized from the header: no larger than the image, or a megapixel.
  const std::uint64_t block_pixels = std::uint64_t{block_width} * block_height;
  if (block_pixels > std::max<std::uint64_t>(std::uint64_t{layout.width} * layout.height, 1 << 20))
    throw Error("bad TIFF: tiles larger than the image");
  const int per_pixel = layout.separate ? 1 : layout.samples;
  const std::size_t row_bytes = (std::size_t{block_width} * per_pixel * layout.bits + 7) / 8;
  std::vector<std::uint8_t> block(row_bytes * block_height);
  const int planes = layout.separate ? layout.samples : 1;
  for (int plane = 0; plane < planes; ++plane) {
    if (layout.separate && plane >= layout.colours && plane != layout.alpha_sample) continue;
    for (std::uint32_t y = 0; y < layout.height; y += block_height) {
      const std::uint32_t rows = std::min(block_height, layout.height - y);
      for (std::uint32_t x = 0; x < layout.width; x += block_width) {
        tmsize_t got = 0;
        std::size_t wanted = 0;
        if (tiled) {
          wanted = block.size();
          got = TIFFReadEncodedTile(
              tif, TIFFComputeTile(tif, x, y, 0, static_cast<std::uint16_t>(plane)), block.data(),
              static_cast<tmsize_t>(block.size()));
        } else {
          wanted = row_bytes * rows;
          got =
              TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, y, static_cast<std::uint16_t>(plane)),
                                   block.data(), static_cast<tmsize_t>(wanted));
        }
        if (got < 0 || static_cast<std::size_t>(got) < wanted)
          tiff_fail(source, "truncated or corrupt image data");
        unpack_block(layout, block.data(), row_bytes, x, y, block_width, rows,
                     layout.separate ? plane : 0, per_pixel, image);
      }
    }
  }
}

// YCbCr without JPEG compression, through libtiff's RGBA reader: 8-bit RGB.
RasterImage read_through_rgba(TIFF* tif, const TiffSource& source, const TiffLayout& layout,
                              const ImageLimits& limits) {
  char problem[1024] = {};
  if (!TIFFRGBAImageOK(tif, problem)) throw Error(std::string("bad TIFF: ") + problem);
  RasterImage image = allocate_image(layout.width, layout.height, 3, 255, limits);
  std::vector<std::uint32_t> raster(std::size_t{layout.width} * layout.height);
  if (!TIFFReadRGBAImageOriented(tif, layout.width, layout.height, raster.data(),
                                 ORIENTATION_TOPLEFT, 1)) {
    tiff_fail(source, "corrupt image data");
  }
  for (std::size_t p = 0; p < raster.size(); ++p) {
    image.samples[3 * p] = static_cast<std::uint16_t>(TIFFGetR(raster[p]));
    image.samples[3 * p + 1] = static_cast<std::uint16_t>(TIFFGetG(raster[p]));
    image.samples[3 * p + 2] = static_cast<std::uint16_t>(TIFFGetB(raster[p]));
  }
  return image;
}

}  // namespace

RasterImage decode_tiff(std::span<const std::uint8_t> bytes, const ImageLimits& limits) {
  // Messages about no particular file would go to libtiff's global handlers, which print.
  static std::once_flag quiet;
  std::call_once(quiet, [] {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
  });
  TiffSource source{bytes.data(), bytes.size(), 0, {}};
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (options == nullptr) throw Error("bad TIFF: cannot start the reader");
  TIFFOpenOptionsSetErrorHandlerExtR(options, tiff_on_error, &source);
  TIFFOpenOptionsSetWarningHandlerExtR(options, tiff_on_warning, nullptr);
  // libtiff's own buffers (directories, compressed strips) stay small; the samples are ours.
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t{256} << 20);
  TIFF* tif = TIFFClientOpenExt("TIFF", "r", &source, tiff_on_read, tiff_on_write, tiff_on_seek,
                                tiff_on_close, tiff_on_size, tiff_on_map, tiff_on_unmap, options);
  TIFFOpenOptionsFree(options);
  if (tif == nullptr) tiff_fail(source, "cannot read the header");
  struct Guard {
    TIFF* tif;
    ~Guard() { TIFFClose(tif); }
  } guard{tif};

  TiffLayout layout;
  if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &layout.width) ||
      !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &layout.height)) {
    tiff_fail(source, "no image size");
  }
  check_image_size(layout.width, layout.height, limits);
  std::uint16_t format = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG;
  std::uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &layout.samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &layout.bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &layout.photometric))
    tiff_fail(source, "no photometric interpretation");
  layout.separate = planar == PLANARCONFIG_SEPARATE;
  if (format != SAMPLEFORMAT_UINT) {
    throw Error(format == SAMPLEFORMAT_IEEEFP
                    ? "floating-point TIFF is not supported: save it with integer samples"
                    : "TIFF with signed or complex samples is not supported");
  }

  switch (layout.photometric) {
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MINISWHITE:
      break;
    case PHOTOMETRIC_PALETTE:
      layout.palette = true;
      break;
    case PHOTOMETRIC_RGB:
      layout.colours = 3;
      break;
    case PHOTOMETRIC_YCBCR:
      if (compression != COMPRESSION_JPEG) return read_through_rgba(tif, source, layout, limits);
      // libtiff's JPEG codec turns YCbCr into RGB as it decodes.
      TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
      layout.photometric = PHOTOMETRIC_RGB;
      layout.colours = 3;
      break;
    case PHOTOMETRIC_SEPARATED:
      throw Error("CMYK TIFF is not supported: save it as RGB");
    default:
      throw Error("TIFF photometric interpretation " + std::to_string(layout.photometric) +
                  " is not supported");
  }
  const int bits = layout.bits;
  if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16)
    throw Error("TIFF with " + std::to_string(bits) + "-bit samples is not supported");
  if (layout.palette && bits > 8) throw Error("TIFF palettes of over 8 bits are not supported");
  if (layout.samples < layout.colours) throw Error("bad TIFF: too few samples a pixel");
  // More would make the blocks' buffers and unpacking grow with a header field, for samples that
  // are left out anyway.
  if (layout.samples > max_samples) {
    throw Error("TIFF with " + std::to_string(layout.samples) +
                " samples a pixel is not supported (at most " + std::to_string(max_samples) + ")");
  }
  std::uint16_t extra_count = 0;
  const std::uint16_t* extra = nullptr;
  if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extra_count, &extra) && extra_count > 0 &&
      layout.samples > layout.colours &&
      (extra[0] == EXTRASAMPLE_ASSOCALPHA || extra[0] == EXTRASAMPLE_UNASSALPHA)) {
    layout.alpha_sample = layout.colours;
    layout.premultiplied = extra[0] == EXTRASAMPLE_ASSOCALPHA;
  }
  if (layout.palette) {
    std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue)) tiff_fail(source, "no palette");
    layout.map[0] = red, layout.map[1] = green, layout.map[2] = blue;
    layout.map_is_8_bit = true;
    for (int c = 0; c < 3; ++c)
      for (std::uint32_t i = 0; i < (1u << bits); ++i)
        if (layout.map[c][i] > 255) layout.map_is_8_bit = false;
  }

  const int channels = (layout.palette ? 3 : layout.colours) + (layout.alpha_sample >= 0 ? 1 : 0);
  RasterImage image = allocate_image(layout.width, layout.height, channels,
                                     bits == 16 && !layout.palette ? 65535 : 255, limits);
  read_blocks(tif, source, layout, image);
  if (layout.premultiplied) unpremultiply(image);
  return image;
}

}  // namespace rdot
