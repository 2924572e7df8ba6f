#include "make_inputs.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>

#include "base/cpu_features.h"
#include "base/worker_threads.h"
#include "platform/image_read.h"
#include "stereogram/depth_map.h"

namespace rdot {
namespace {

constexpr int default_width = 1280;
constexpr int default_height = 800;

ImageLimits input_limits() {
  ImageLimits limits;
  limits.max_pixels = max_picture_pixels;
  return limits;
}

RasterImage read_limited(const std::string& path) {
  try {
    return read_image_file(path, input_limits());
  } catch (const ImageError& error) {
    throw InputError(error.what());
  }
}

// Runs part(0 .. parts - 1) on up to parts threads, this one included.
template <typename Part>
void run_parts(std::size_t parts, const Part& part) {
  run_on_threads(static_cast<int>(parts), [&](int i) { part(static_cast<std::size_t>(i)); });
}

// How many parts to cut count values into: about 256 Ki values or more each, at most threads.
std::size_t part_count(std::size_t count, int threads) {
  return std::clamp<std::size_t>(count >> 18, 1, static_cast<std::size_t>(threads));
}

// The depth of each grey level 0..max_value: level x 65535 / max_value, rounded, or its inverse.
std::vector<std::uint16_t> depth_levels(std::int64_t max_value, bool invert) {
  std::vector<std::uint16_t> table(65536, invert ? max_depth_value : 0);
  for (std::int64_t v = 0; v <= max_value; ++v) {
    const auto value =
        static_cast<std::uint16_t>((v * max_depth_value + max_value / 2) / max_value);
    table[static_cast<std::size_t>(v)] =
        invert ? static_cast<std::uint16_t>(max_depth_value - value) : value;
  }
  return table;
}

#if defined(__x86_64__)
const bool has_avx2 = cpu_has_avx2();

// Levels of maxval 255 to depth, not inverted, 32 a step in the 32-byte vectors of processors that
// have them (chosen at run time: the baseline build targets SSE2 only). Returns the levels done.
[[gnu::target("avx2")]] std::size_t byte_levels_to_depth_wide(const std::uint8_t* in,
                                                              std::uint16_t* out,
                                                              std::size_t count) {
  using Bytes = std::uint8_t __attribute__((vector_size(32)));
  std::size_t i = 0;
  for (; i + 32 <= count; i += 32) {
    Bytes v;
    std::memcpy(&v, in + i, 32);
    const Bytes low =
        __builtin_shufflevector(v, v, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9,
                                10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15);
    const Bytes high =
        __builtin_shufflevector(v, v, 16, 16, 17, 17, 18, 18, 19, 19, 20, 20, 21, 21, 22, 22, 23,
                                23, 24, 24, 25, 25, 26, 26, 27, 27, 28, 28, 29, 29, 30, 30, 31, 31);
    std::memcpy(out + i, &low, 32);
    std::memcpy(out + i + 16, &high, 32);
  }
  return i;
}
#endif

// Levels of maxval 255 to depth: v x 257, xor flip (0, or 65535 to invert). Sixteen levels a step
// as one vector: each byte doubled is its level x 257, little-endian (the compiler's vector
// extensions, so any target gets its own instructions); the rest one by one.
void byte_levels_to_depth(const std::uint8_t* in, std::uint16_t* out, std::size_t count,
                          std::uint16_t flip) {
  std::size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    using Bytes = std::uint8_t __attribute__((vector_size(16)));
    using Words = std::uint16_t __attribute__((vector_size(16)));
    const Words flips = {flip, flip, flip, flip, flip, flip, flip, flip};
#if defined(__x86_64__)
    if (flip == 0 && has_avx2) i = byte_levels_to_depth_wide(in, out, count);
#endif
    // Not inverted: each byte doubled is its depth, written straight out, 32 a step.
    for (; flip == 0 && i + 32 <= count; i += 32) {
      Bytes v[2];
      std::memcpy(v, in + i, 32);
      for (int k = 0; k < 2; ++k) {
        const Bytes low =
            __builtin_shufflevector(v[k], v[k], 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7);
        const Bytes high = __builtin_shufflevector(v[k], v[k], 8, 8, 9, 9, 10, 10, 11, 11, 12, 12,
                                                   13, 13, 14, 14, 15, 15);
        std::memcpy(out + i + 16 * k, &low, 16);
        std::memcpy(out + i + 16 * k + 8, &high, 16);
      }
    }
    for (; i + 16 <= count; i += 16) {
      Bytes v;
      std::memcpy(&v, in + i, 16);
      const Bytes low =
          __builtin_shufflevector(v, v, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7);
      const Bytes high =
          __builtin_shufflevector(v, v, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15);
      Words words[2];
      std::memcpy(&words[0], &low, 16);
      std::memcpy(&words[1], &high, 16);
      words[0] ^= flips;
      words[1] ^= flips;
      std::memcpy(out + i, words, 32);
    }
  }
  for (; i < count; ++i)
    out[i] = static_cast<std::uint16_t>((in[i] * 257) ^ flip);
}

// A binary PGM's samples straight to depth, in parallel parts. A maxval of 255 makes level v
// depth v x 257 (inverted, its complement), which vectorizes; other maxvals go through the table.
DepthField depth_from_packed(const PackedSamples& packed, bool invert, int threads) {
  DepthField depth;
  depth.width = packed.width;
  depth.height = packed.height;
  const std::size_t count = static_cast<std::size_t>(packed.width) * packed.height;
  depth.values.resize(count);
  const std::vector<std::uint16_t> table = depth_levels(packed.max_value, invert);
  const std::size_t parts = part_count(count, threads);
  run_parts(parts, [&](std::size_t part) {
    const std::size_t begin = count * part / parts;
    const std::size_t end = count * (part + 1) / parts;
    std::uint16_t* out = depth.values.data();
    const std::uint8_t* in = packed.bytes.data();
    const std::uint16_t* look_up = table.data();
    std::size_t i = begin;
    if (packed.max_value == 255) {
      byte_levels_to_depth(in + begin, out + begin, end - begin, invert ? max_depth_value : 0);
    } else if (packed.max_value < 256) {
      for (; i < end; ++i)
        out[i] = look_up[in[i]];
    } else {
      for (; i < end; ++i)
        out[i] = look_up[in[2 * i] << 8 | in[2 * i + 1]];
    }
  });
  return depth;
}

// Grey maps as they are, colour maps by their luma (Rec. 601 weights); a fully transparent pixel
// is on the far plane, inverted or not.
DepthField depth_from_image(RasterImage&& image, bool invert, int threads) {
  DepthField depth;
  depth.width = image.width;
  depth.height = image.height;
  const int channels = image.channels;
  const bool colour = channels >= 3;
  const bool alpha = channels == 2 || channels == 4;
  const std::int64_t max_value = image.max_value;
  const std::uint16_t* in = image.samples.data();
  if (channels == 1) {
    // Grey maps through a table, one look-up a pixel; it covers every 16-bit sample.
    const std::vector<std::uint16_t> table = depth_levels(max_value, invert);
    // In place: the samples become the field, so the map is held once. Split over the threads,
    // as the rest of the work is.
    depth.values = std::move(image.samples);
    const std::size_t count = depth.values.size();
    const std::size_t parts = part_count(count, threads);
    run_parts(parts, [&](std::size_t part) {
      std::uint16_t* v = depth.values.data();
      const std::uint16_t* look_up = table.data();
      const std::size_t end = count * (part + 1) / parts;
      std::size_t i = count * part / parts;
      for (; i + 4 <= end; i += 4) {
        v[i] = look_up[v[i]];
        v[i + 1] = look_up[v[i + 1]];
        v[i + 2] = look_up[v[i + 2]];
        v[i + 3] = look_up[v[i + 3]];
      }
      for (; i < end; ++i)
        v[i] = look_up[v[i]];
    });
    return depth;
  }
  depth.values.resize(static_cast<std::size_t>(image.width) * image.height);
  for (std::size_t i = 0; i < depth.values.size(); ++i, in += channels) {
    if (alpha && in[channels - 1] == 0) {
      depth.values[i] = 0;
      continue;
    }
    // In thousandths of a sample.
    const std::int64_t level =
        colour ? 299 * std::int64_t{in[0]} + 587 * std::int64_t{in[1]} + 114 * std::int64_t{in[2]}
               : 1000 * std::int64_t{in[0]};
    auto value = static_cast<std::uint16_t>((level * max_depth_value + 500 * max_value) /
                                            (1000 * max_value));
    if (invert) value = static_cast<std::uint16_t>(max_depth_value - value);
    depth.values[i] = value;
  }
  return depth;
}

// A depth map file: binary PGM samples converted as they lie in the file, anything else decoded
// first.
DepthField read_depth(const std::string& path, bool invert, int threads) {
  const ImageLimits limits = input_limits();
  try {
    const FileBytes file = read_file_bytes(path, limits, threads);
    try {
      if (const std::optional<PackedSamples> packed = find_packed_samples(file.bytes(), limits);
          packed && packed->channels == 1) {
        return depth_from_packed(*packed, invert, threads);
      }
      return depth_from_image(decode_image(file.bytes(), limits), invert, threads);
    } catch (const ImageError& error) {
      throw ImageError(file.name + ": " + error.what());
    }
  } catch (const ImageError& error) {
    throw InputError(error.what());
  }
}

PatternImage pattern_from_image(const RasterImage& image) {
  PatternImage pattern;
  pattern.width = image.width;
  pattern.height = image.height;
  pattern.pixels.resize(static_cast<std::size_t>(image.width) * image.height);
  const int channels = image.channels;
  const std::int64_t max_value = image.max_value;
  const auto byte = [&](std::uint16_t v) {
    return static_cast<std::uint8_t>((v * std::int64_t{255} + max_value / 2) / max_value);
  };
  const std::uint16_t* in = image.samples.data();
  for (Rgb& p : pattern.pixels) {
    p = channels >= 3 ? Rgb{byte(in[0]), byte(in[1]), byte(in[2])}
                      : Rgb{byte(in[0]), byte(in[0]), byte(in[0])};
    in += channels;
  }
  return pattern;
}

}  // namespace

DepthField builtin_depth(int width, int height) {
  std::vector<int> levels;
  int max_level = 0;
  for (const std::string_view line : built_in_depth_lines()) {
    std::string_view rest = line;
    while (!rest.empty()) {
      while (!rest.empty() && (rest.front() == ' ' || rest.front() == ','))
        rest.remove_prefix(1);
      int value = 0;
      const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
      if (error != std::errc()) break;
      levels.push_back(value);
      max_level = std::max(max_level, value);
      rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
    }
  }
  return cell_depth(levels, depth_columns, depth_rows, std::max(1, max_level), width, height);
}

DepthField load_depth(const MakeOptions& o, int threads) {
  DepthField depth;
  if (o.text) {
    depth = text_depth(*o.text, o.width.value_or(default_width), o.height.value_or(default_height));
  } else if (o.builtin) {
    depth = builtin_depth(o.width.value_or(default_width), o.height.value_or(default_height));
  } else {
    depth = read_depth(*o.depth_path, o.invert, threads);
    if (o.width && (*o.width != depth.width || *o.height != depth.height)) {
      depth = resample_depth(depth, *o.width, *o.height);
    }
  }
  if (o.invert && !o.depth_path) invert_depth(depth);
  smooth_depth(depth, o.smoothing);
  return depth;
}

namespace {
DepthField finish_frame(const MakeOptions& o, DepthField depth) {
  if (o.width && (*o.width != depth.width || *o.height != depth.height))
    depth = resample_depth(depth, *o.width, *o.height);
  smooth_depth(depth, o.smoothing);
  return depth;
}
}  // namespace

DepthField load_depth_frame(const MakeOptions& o, const std::string& path, int threads) {
  return finish_frame(o, read_depth(path, o.invert, threads));
}

DepthField depth_frame_of(const MakeOptions& o, RasterImage&& image, int threads) {
  return finish_frame(o, depth_from_image(std::move(image), o.invert, threads));
}

ColourChoice load_colours(const MakeOptions& o, double far_period, int width, int height) {
  ColourChoice choice;
  if (o.texture_path) {
    choice.use_texture = true;
    choice.texture = pattern_from_image(read_limited(*o.texture_path));
    // Stretched over the same grid as the depth map (pixel centre to pixel centre), so a texture
    // aligned with the map stays aligned; but from the nearest pixel, not interpolated as the map
    // is, so that no colour appears that the texture lacks and its background stays exact.
    if (choice.texture.width != width || choice.texture.height != height)
      choice.texture = stretch_nearest(choice.texture, width, height);
    choice.background = o.background ? Rgb{static_cast<std::uint8_t>(*o.background >> 16),
                                           static_cast<std::uint8_t>(*o.background >> 8),
                                           static_cast<std::uint8_t>(*o.background)}
                                     : corner_background(choice.texture);
    return choice;
  }
  if (o.pattern_path) {
    choice.use_pattern = true;
    choice.pattern = pattern_from_image(read_limited(*o.pattern_path));
    const int period = static_cast<int>(std::ceil(far_period));
    if (o.scale_pattern) {
      // A tall, narrow pattern grows tall when widened: the scaled size is checked first.
      const int width = static_cast<int>(std::lround(far_period));
      const double height =
          static_cast<double>(choice.pattern.height) * width / choice.pattern.width;
      if (height * width > static_cast<double>(max_picture_pixels)) {
        throw InputError("the pattern scaled to the far-plane period would be over " +
                         std::to_string(max_picture_pixels) + " pixels");
      }
      choice.pattern = scale_pattern(choice.pattern, width);
    }
    if (o.pattern_right != 0 || o.pattern_down != 0) {
      choice.pattern = shift_pattern(choice.pattern, o.pattern_right, o.pattern_down);
    }
    if (o.magnify_pattern > 1) {
      const std::int64_t n = o.magnify_pattern;
      if (std::int64_t{choice.pattern.width} * choice.pattern.height * n * n > max_picture_pixels) {
        throw InputError("the pattern magnified " + std::to_string(n) + " times would be over " +
                         std::to_string(max_picture_pixels) + " pixels");
      }
      choice.pattern = magnify_pattern(choice.pattern, o.magnify_pattern);
    }
    choice.fill_shift = o.fill_shift;
    if (!o.scale_pattern && choice.pattern.width < period) {
      throw InputError("the pattern is " + std::to_string(choice.pattern.width) +
                       " pixels wide, narrower than the far-plane period of " +
                       std::to_string(period) + ": give a wider pattern or --scale-pattern");
    }
    return choice;
  }
  switch (o.colours) {
    case DotColours::program:
      choice.dots = program_dot_mix();
      break;
    case DotColours::black_and_white:
      choice.dots = black_and_white_mix();
      break;
    case DotColours::grey:
      choice.dots = grey_mix();
      break;
    case DotColours::count:
      choice.dots = colour_mix(o.colour_count);
      break;
  }
  return choice;
}

}  // namespace rdot
