// Fuzzes the JPEG reader (libjpeg-turbo behind its setjmp error manager) on arbitrary bytes.
//
// The bytes go to the JPEG decoder whatever they start with; every outcome must be an Error
// or an image that keeps the invariants of check_raster.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/image_formats.h"
#include "raster_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A small pixel limit keeps each run fast; the limit check itself is part of what is fuzzed.
  const rdot::ImageLimits limits{.max_pixels = 1 << 16};
  rdot::RasterImage image;
  try {
    image = rdot::decode_jpeg(std::span(data, size), limits);
  } catch (const rdot::Error&) {
    return 0;
  }
  check_raster(image, limits, false);
  return 0;
}
