// Round trips through the PNG writer: a picture of any kind, size and palette, encoded on one to
// four threads, must decode (through libpng, by the image reader) to exactly its own samples,
// and the bytes must not depend on the thread count.
//
// Input: width (1 byte + 1), height (1 byte + 1), the kind, the palette size, the thread count,
// then the pixels and palette taken from the remaining bytes, repeated as needed.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_check.h"
#include "platform/image_read.h"
#include "platform/image_write.h"

namespace {

// Builds a picture from the fuzz input, encodes it twice into memory and compares the decoded
// samples with the pixels it started from. The kind chosen from the input sets the bytes per
// pixel, which sizes the pixel buffer, and later selects how those same bytes are compared with
// the decoded samples. The palette and pixel vectors are therefore both the encoder's input and
// the expected result, and must stay unchanged until the last check.
class MemorySink final : public rdot::ByteSink {
 public:
  // Accepts every write, so the sink itself never gives the encoder a reason to fail.
  bool write(std::span<const std::uint8_t> bytes) override {
    out.insert(out.end(), bytes.begin(), bytes.end());
    return true;
  }
  std::vector<std::uint8_t> out;
};

// The input picks a kind by position, modulo the literal 6 below, so a new entry needs that number
// changed too, and reordering changes what saved inputs mean.
constexpr rdot::PixelKind kinds[] = {rdot::PixelKind::indexed,    rdot::PixelKind::grey,
                                     rdot::PixelKind::rgb,        rdot::PixelKind::grey16,
                                     rdot::PixelKind::grey_alpha, rdot::PixelKind::grey_alpha16};

int bytes_per_pixel(rdot::PixelKind kind) {
  switch (kind) {
    case rdot::PixelKind::indexed:
    case rdot::PixelKind::grey:
      return 1;
    case rdot::PixelKind::grey16:
    case rdot::PixelKind::grey_alpha:
      return 2;
    case rdot::PixelKind::rgb:
      return 3;
    case rdot::PixelKind::grey_alpha16:
      return 4;
  }
  return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Five header bytes plus at least one more, so that rest_size is never zero in the modulo of
  // byte().
  if (size < 6) return 0;
  const int width = data[0] + 1, height = data[1] + 1;
  const rdot::PixelKind kind = kinds[data[2] % 6];
  const std::size_t palette_size = std::size_t{data[3]} + 1;
  const int threads = data[4] % 4 + 1;
  const std::uint8_t* rest = data + 5;
  const std::size_t rest_size = size - 5;
  const auto byte = [&](std::size_t i) { return rest[i % rest_size]; };

  std::vector<rdot::Rgb> palette;
  if (kind == rdot::PixelKind::indexed) {
    for (std::size_t i = 0; i < palette_size; ++i)
      palette.push_back({byte(3 * i), byte(3 * i + 1), byte(3 * i + 2)});
  }
  const std::size_t count = static_cast<std::size_t>(width) * height * bytes_per_pixel(kind);
  std::vector<std::uint8_t> pixels(count);
  for (std::size_t i = 0; i < count; ++i) {
    pixels[i] = byte(i + 7);
    // Keeps each index inside the palette: with 5 entries, byte 13 becomes index 3.
    if (kind == rdot::PixelKind::indexed) pixels[i] %= palette_size;
  }
  const rdot::ImageView view{width, height, kind, palette, pixels};

  MemorySink one, several;
  FUZZ_CHECK(rdot::encode_png(one, view, {}, 1));
  FUZZ_CHECK(rdot::encode_png(several, view, {}, threads));
  FUZZ_CHECK(one.out == several.out);

  // Nothing catches an Error here, so a refusal to decode the writer's own output ends the fuzzer
  // as a crash.
  const rdot::RasterImage image = rdot::decode_image(one.out);
  FUZZ_CHECK(image.width == width && image.height == height);
  const std::size_t pixel_count = static_cast<std::size_t>(width) * height;
  for (std::size_t p = 0; p < pixel_count; ++p) {
    const std::uint16_t* s = image.samples.data() + p * image.channels;
    switch (kind) {
      case rdot::PixelKind::indexed: {
        const rdot::Rgb c = palette[pixels[p]];
        // Indexed pixels are expected back as their palette colours, not as indices.
        FUZZ_CHECK(image.channels == 3 && image.max_value == 255);
        FUZZ_CHECK(s[0] == c.red && s[1] == c.green && s[2] == c.blue);
        break;
      }
      case rdot::PixelKind::grey:
        FUZZ_CHECK(image.channels == 1 && image.max_value == 255 && s[0] == pixels[p]);
        break;
      case rdot::PixelKind::rgb:
        FUZZ_CHECK(image.channels == 3 && s[0] == pixels[3 * p] && s[1] == pixels[3 * p + 1] &&
                   s[2] == pixels[3 * p + 2]);
        break;
      case rdot::PixelKind::grey16:
        // Two bytes form one sample, high byte first: 0x12, 0x34 must read back as 0x1234.
        FUZZ_CHECK(image.channels == 1 && image.max_value == 65535 &&
                   s[0] == (pixels[2 * p] << 8 | pixels[2 * p + 1]));
        break;
      case rdot::PixelKind::grey_alpha:
        FUZZ_CHECK(image.channels == 2 && s[0] == pixels[2 * p] && s[1] == pixels[2 * p + 1]);
        break;
      case rdot::PixelKind::grey_alpha16:
        // Each pixel is four bytes, the grey sample and then alpha, so pixel 2 starts at byte 8.
        FUZZ_CHECK(image.channels == 2 && image.max_value == 65535 &&
                   s[0] == (pixels[4 * p] << 8 | pixels[4 * p + 1]) &&
                   s[1] == (pixels[4 * p + 2] << 8 | pixels[4 * p + 3]));
        break;
    }
  }
  return 0;
}
