/*
 * Turns a claimed picture size into either an Error or a RasterImage ready to fill, checking
 * before it allocates.
 */
#include "platform/image_formats.h"

#include <string>

namespace rdot {

void check_image_size(std::int64_t width, std::int64_t height, const ImageLimits& limits) {
  if (width <= 0 || height <= 0) {
    throw Error("the image is " + std::to_string(width) + " x " + std::to_string(height) +
                " pixels: it has no pixels");
  }
  // Testing each side first means the product is formed only from sides within the limit; with a
  // limit of 100, 20 x 6 fails here as 120.
  if (width > limits.max_pixels || height > limits.max_pixels ||
      width * height > limits.max_pixels) {
    throw Error("the image is " + std::to_string(width) + " x " + std::to_string(height) +
                " pixels, over the limit of " + std::to_string(limits.max_pixels) + " pixels");
  }
}

RasterImage allocate_image(std::int64_t width, std::int64_t height, int channels, int max_value,
                           const ImageLimits& limits) {
  check_image_size(width, height, limits);
  RasterImage image;
  image.width = static_cast<int>(width);
  image.height = static_cast<int>(height);
  image.channels = channels;
  image.max_value = max_value;
  // The limit counts pixels, not samples: 4 x 2 with 3 channels counts as 8 but takes 24.
  image.samples.resize(static_cast<std::size_t>(width * height * channels));
  return image;
}

}  // namespace rdot
