// WebP through libwebp: a still picture decoded with the default options straight into the
// image's storage; of an animation, the first frame as libwebp's animation decoder composes it.
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "platform/image_formats.h"

namespace rdot {
namespace {

std::string webp_problem(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_UNSUPPORTED_FEATURE:
      return "a feature this reader does not support";
    case VP8_STATUS_NOT_ENOUGH_DATA:
      return "truncated";
    default:
      return "corrupt data";
  }
}

[[noreturn]] void webp_fail(VP8StatusCode status) {
  if (status == VP8_STATUS_OUT_OF_MEMORY) throw std::bad_alloc();
  throw Error("bad WebP: " + webp_problem(status));
}

// Widens 8-bit samples that lie in the second half of each row's 16-bit storage, front to back,
// which never overwrites a byte before it has been read.
void widen_rows(RasterImage& image) {
  const std::size_t row_samples = static_cast<std::size_t>(image.width) * image.channels;
  for (std::size_t y = 0; y < static_cast<std::size_t>(image.height); ++y) {
    std::uint16_t* out = image.samples.data() + y * row_samples;
    const std::uint8_t* in = reinterpret_cast<const std::uint8_t*>(out) + row_samples;
    for (std::size_t i = 0; i < row_samples; ++i)
      out[i] = in[i];
  }
}

RasterImage first_frame(std::span<const std::uint8_t> bytes, const ImageLimits& limits,
                        const WebPBitstreamFeatures& features) {
  // The canvas is allocated by the decoder: its size is checked first.
  check_image_size(features.width, features.height, limits);
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) throw Error("bad WebP: library mismatch");
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  const WebPData data{bytes.data(), bytes.size()};
  WebPAnimDecoder* decoder = WebPAnimDecoderNew(&data, &options);
  if (decoder == nullptr) throw Error("bad WebP: corrupt or truncated animation");
  struct Guard {
    WebPAnimDecoder* decoder;
    ~Guard() { WebPAnimDecoderDelete(decoder); }
  } guard{decoder};
  WebPAnimInfo info;
  if (!WebPAnimDecoderGetInfo(decoder, &info) ||
      static_cast<int>(info.canvas_width) != features.width ||
      static_cast<int>(info.canvas_height) != features.height) {
    throw Error("bad WebP: inconsistent canvas size");
  }
  std::uint8_t* frame = nullptr;
  int timestamp = 0;
  if (!WebPAnimDecoderGetNext(decoder, &frame, &timestamp))
    throw Error("bad WebP: corrupt first frame");
  RasterImage image = allocate_image(features.width, features.height, 4, 255, limits);
  std::copy(frame, frame + image.samples.size(), image.samples.data());
  return image;
}

}  // namespace

RasterImage decode_webp(std::span<const std::uint8_t> bytes, const ImageLimits& limits) {
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) throw Error("bad WebP: library mismatch");
  const VP8StatusCode status = WebPGetFeatures(bytes.data(), bytes.size(), &config.input);
  if (status != VP8_STATUS_OK) webp_fail(status);
  if (config.input.has_animation) return first_frame(bytes, limits, config.input);

  const int channels = config.input.has_alpha ? 4 : 3;
  RasterImage image =
      allocate_image(config.input.width, config.input.height, channels, 255, limits);
  // Each row is decoded into the second half of its own 16-bit storage, then widened in place.
  const std::size_t row_samples = static_cast<std::size_t>(image.width) * channels;
  std::uint8_t* storage = reinterpret_cast<std::uint8_t*>(image.samples.data());
  config.output.colorspace = channels == 4 ? MODE_RGBA : MODE_RGB;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = storage + row_samples;
  config.output.u.RGBA.stride = static_cast<int>(row_samples * 2);
  config.output.u.RGBA.size = row_samples * 2 * (image.height - 1) + row_samples;
  const VP8StatusCode decoded = WebPDecode(bytes.data(), bytes.size(), &config);
  WebPFreeDecBuffer(&config.output);
  if (decoded != VP8_STATUS_OK) webp_fail(decoded);
  widen_rows(image);
  return image;
}

}  // namespace rdot
