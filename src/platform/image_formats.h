// Readers of the image formats besides PNG and Netpbm, each behind a sniff of its first bytes and a
// whole-file decoder that gives a RasterImage (see image_read.h) or throws Error with one
// line.
//
// Every decoder checks the size in the file's header against the pixel limit before it allocates a
// sample, keeps the libraries quiet (their messages become the Error's), and refuses a file
// cut short or damaged anywhere before the end of its first picture. Memory running out throws
// std::bad_alloc, also inside libjpeg, libwebp and giflib (libtiff reports it as an error of the
// file, which it then becomes):
// - JPEG through libjpeg-turbo with its default decoding settings (islow DCT, fancy upsampling,
//   block smoothing), so the pixels are those of any program on the same library: grey or RGB,
//   8 bits. CMYK and YCCK are refused; EXIF orientation is not applied (as libjpeg does not).
// - WebP through libwebp: RGB, or RGBA when the file has alpha; of an animation the first frame,
//   composed on its canvas.
// - GIF through giflib: the logical screen with the first frame drawn on it, RGBA when the frame
//   has a transparent colour or leaves part of the screen uncovered (those pixels 0, 0, 0, 0),
//   else RGB.
// - TIFF through libtiff: the first page; grey, grey+alpha, RGB, RGBA or palette, 1 to 16 bits a
//   sample (8 bits or less give max_value 255, 16 bits 65535), white-is-zero turned round,
//   premultiplied alpha undone; YCbCr through libtiff's RGB conversion; the orientation tag is not
//   applied. CMYK, floating-point and signed samples, and more than 8 samples a pixel, are
//   refused.
// - BMP by hand (libtiff does not read it, and no small library in Debian does): 1, 4, 8, 16,
//   24 and 32 bits, palettes, RLE4 and RLE8, bit fields with or without alpha, bottom-up or
//   top-down; RGB, or RGBA where the header has an alpha mask.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "platform/image_read.h"

namespace rdot {

bool is_jpeg(std::span<const std::uint8_t> first_bytes);
bool is_webp(std::span<const std::uint8_t> first_bytes);
bool is_gif(std::span<const std::uint8_t> first_bytes);
bool is_tiff(std::span<const std::uint8_t> first_bytes);
bool is_bmp(std::span<const std::uint8_t> first_bytes);

RasterImage decode_jpeg(std::span<const std::uint8_t> bytes, const ImageLimits& limits);
RasterImage decode_webp(std::span<const std::uint8_t> bytes, const ImageLimits& limits);
RasterImage decode_gif(std::span<const std::uint8_t> bytes, const ImageLimits& limits);
RasterImage decode_tiff(std::span<const std::uint8_t> bytes, const ImageLimits& limits);
RasterImage decode_bmp(std::span<const std::uint8_t> bytes, const ImageLimits& limits);

// The image when the bytes sniff as one of the formats above; nothing when they sniff as none.
std::optional<RasterImage> decode_other_format(std::span<const std::uint8_t> bytes,
                                               const ImageLimits& limits);

// What the reader names when a file is none of the formats it reads.
inline constexpr const char* image_formats_read = "PNG, JPEG, WebP, GIF, TIFF, BMP or Netpbm";

// Refuses a size of zero or over the limit (with the message every reader gives); called before
// any sample is allocated.
void check_image_size(std::int64_t width, std::int64_t height, const ImageLimits& limits);

// An image of the given shape whose samples are allocated but not set, after check_image_size.
RasterImage allocate_image(std::int64_t width, std::int64_t height, int channels, int max_value,
                           const ImageLimits& limits);

}  // namespace rdot
