// The sniffs of the formats besides PNG and Netpbm, and their decoders: BMP here, the others
// through the codecs' table (see codecs.h), loaded only when a file sniffs as one of them.
#include <cstring>

#include "platform/codecs.h"
#include "platform/image_formats.h"

namespace rdot {

bool is_jpeg(std::span<const std::uint8_t> first_bytes) {
  return first_bytes.size() >= 3 && first_bytes[0] == 0xff && first_bytes[1] == 0xd8 &&
         first_bytes[2] == 0xff;
}

bool is_webp(std::span<const std::uint8_t> first_bytes) {
  return first_bytes.size() >= 12 && std::memcmp(first_bytes.data(), "RIFF", 4) == 0 &&
         std::memcmp(first_bytes.data() + 8, "WEBP", 4) == 0;
}

bool is_gif(std::span<const std::uint8_t> first_bytes) {
  return first_bytes.size() >= 6 && (std::memcmp(first_bytes.data(), "GIF87a", 6) == 0 ||
                                     std::memcmp(first_bytes.data(), "GIF89a", 6) == 0);
}

bool is_tiff(std::span<const std::uint8_t> first_bytes) {
  if (first_bytes.size() < 4) return false;
  const std::uint8_t* b = first_bytes.data();
  // Classic TIFF (42) and BigTIFF (43), little- or big-endian.
  return (b[0] == 'I' && b[1] == 'I' && (b[2] == 42 || b[2] == 43) && b[3] == 0) ||
         (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && (b[3] == 42 || b[3] == 43));
}

std::optional<RasterImage> decode_other_format(std::span<const std::uint8_t> bytes,
                                               const ImageLimits& limits) {
  if (is_jpeg(bytes)) return codecs().decode_jpeg(bytes, limits);
  if (is_webp(bytes)) return codecs().decode_webp(bytes, limits);
  if (is_gif(bytes)) return codecs().decode_gif(bytes, limits);
  if (is_tiff(bytes)) return codecs().decode_tiff(bytes, limits);
  if (is_bmp(bytes)) return decode_bmp(bytes, limits);
  return std::nullopt;
}

}  // namespace rdot
