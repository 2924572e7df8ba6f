// Fuzzes the PNG path of the image reader (libpng behind setjmp error handling) on arbitrary bytes.
//
// The input follows the 8-byte PNG signature, so every run reaches libpng; every outcome must be an
// Error or an image whose size, channels, depth and sample count agree with the limit.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_check.h"
#include "platform/image_read.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const rdot::ImageLimits limits{.max_pixels = 1 << 16};
  std::vector<std::uint8_t> file{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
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
  FUZZ_CHECK(image.max_value == 255 || image.max_value == 65535);
  FUZZ_CHECK(image.samples.size() ==
             static_cast<std::size_t>(image.width) * image.height * image.channels);
  if (image.max_value == 255) {
    for (const std::uint16_t sample : image.samples)
      FUZZ_CHECK(sample <= 255);
  }
  return 0;
}
