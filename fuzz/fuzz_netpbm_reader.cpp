// Fuzzes the Netpbm reader (PBM, PGM, PPM and PAM, plain and binary) on arbitrary bytes.
//
// The input is decoded as a file that starts with "P"; every outcome must be an Error or an
// image whose size, sample count and sample values agree with each other and with the limit.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_check.h"
#include "platform/image_read.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A small pixel limit keeps each run fast; the limit check itself is part of what is fuzzed.
  const rdot::ImageLimits limits{.max_pixels = 1 << 16};
  std::vector<std::uint8_t> file{'P'};
  file.insert(file.end(), data, data + size);
  rdot::RasterImage image;
  try {
    image = rdot::decode_image(file, limits);
  } catch (const rdot::Error&) {
    return 0;
  }
  FUZZ_CHECK(image.width > 0 && image.height > 0);
  FUZZ_CHECK(std::int64_t{image.width} * image.height <= limits.max_pixels);
  FUZZ_CHECK(image.channels >= 1 && image.channels <= 4);
  FUZZ_CHECK(image.max_value >= 1 && image.max_value <= 65535);
  FUZZ_CHECK(image.samples.size() ==
             static_cast<std::size_t>(image.width) * image.height * image.channels);
  for (const std::uint16_t sample : image.samples)
    FUZZ_CHECK(sample <= image.max_value);
  return 0;
}
