/*
 * Builds dot mixes and reworks pattern pictures. The functions share no state: the mix makers
 * build a new DotMix, whose colours and weights pair up by position, and the picture functions
 * read a const picture and return a new one or a single colour. Pictures are row-major, so pixel
 * (x, y) sits at y * width + x throughout. Only scale_pattern blends pixels; shifting, magnifying
 * and nearest stretching copy whole ones, so they make no new colours.
 */
#include "sirds/colour_source.h"

#include <algorithm>
#include <cmath>

namespace rdot {

DotMix program_dot_mix() {
  // The weights sum to 30, so 10 stands for a third and 3 for a tenth.
  return {{palette[0], palette[15], palette[12], palette[10]}, {7, 10, 10, 3}};
}

DotMix black_and_white_mix() {
  return {{palette[0], palette[15]}, {1, 1}};
}

DotMix grey_mix() {
  DotMix mix;
  for (int level = 0; level < 256; ++level) {
    // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would not
    // end.
    const auto v = static_cast<std::uint8_t>(level);
    mix.colours.push_back({v, v, v});
    mix.weights.push_back(1);
  }
  return mix;
}

DotMix colour_mix(int count) {
  DotMix mix;
  for (int i = 0; i < count; ++i) {
    // Hues evenly spread; every other colour a little darker, so neighbouring hues stay apart.
    const double hue = 6.0 * i / count;
    const double value = (i % 2 == 0) ? 1.0 : 0.7;
    // The whole part of hue picks one of six sectors and f is the place within it. In each sector
    // one channel holds value, one is zero and one rises or falls. With count 8 and i 2, hue is
    // 1.5, f and falling are 0.5, and sector 1 gives (128, 255, 0).
    const double f = hue - std::floor(hue);
    const double rising = value * f;
    const double falling = value * (1 - f);
    double r = 0, g = 0, b = 0;
    // i stays below count, so hue stays below 6 and default is sector 5.
    switch (static_cast<int>(hue) % 6) {
      case 0:
        r = value, g = rising;
        break;
      case 1:
        r = falling, g = value;
        break;
      case 2:
        g = value, b = rising;
        break;
      case 3:
        g = falling, b = value;
        break;
      case 4:
        r = rising, b = value;
        break;
      default:
        r = value, b = falling;
        break;
    }
    const auto byte = [](double c) { return static_cast<std::uint8_t>(std::lround(c * 255)); };
    mix.colours.push_back({byte(r), byte(g), byte(b)});
    mix.weights.push_back(1);
  }
  return mix;
}

PatternImage scale_pattern(const PatternImage& pattern, int width) {
  PatternImage out;
  out.width = width;
  // A 100 x 10 pattern at width 4 would be 0.4 rows high, which rounds to 0 and is raised to 1.
  out.height = std::max(1, static_cast<int>(std::lround(static_cast<double>(pattern.height) *
                                                        width / pattern.width)));
  out.pixels.resize(static_cast<std::size_t>(out.width) * out.height);
  // The source position of an output pixel's centre: the pixel before it and the weight of the
  // next.
  struct Tap {
    int first;
    int second;
    double weight;
  };
  const auto tap = [](int i, int from, int to) {
    // The halves line up pixel centres. From 4 to 8 pixels, i 1 gives u 0.25, a quarter of the way
    // from pixel 0 to 1; i 7 gives 3.25, clamped to 3, where both taps are pixel 3.
    const double u = std::clamp((i + 0.5) * from / to - 0.5, 0.0, from - 1.0);
    const int first = static_cast<int>(u);
    return Tap{first, std::min(first + 1, from - 1), u - first};
  };
  const auto at = [&](int x, int y) {
    return pattern.pixels[static_cast<std::size_t>(y) * pattern.width + x];
  };
  for (int y = 0; y < out.height; ++y) {
    const Tap ty = tap(y, pattern.height, out.height);
    for (int x = 0; x < out.width; ++x) {
      const Tap tx = tap(x, pattern.width, out.width);
      // Blends one channel across both source rows, then down between them, rounding once at the
      // end.
      const auto mix = [&](std::uint8_t Rgb::*channel) {
        const double top = at(tx.first, ty.first).*channel * (1 - tx.weight) +
                           at(tx.second, ty.first).*channel * tx.weight;
        const double bottom = at(tx.first, ty.second).*channel * (1 - tx.weight) +
                              at(tx.second, ty.second).*channel * tx.weight;
        return static_cast<std::uint8_t>(std::lround(top * (1 - ty.weight) + bottom * ty.weight));
      };
      out.pixels[static_cast<std::size_t>(y) * out.width + x] = {mix(&Rgb::red), mix(&Rgb::green),
                                                                 mix(&Rgb::blue)};
    }
  }
  return out;
}

PatternImage shift_pattern(const PatternImage& pattern, int right, int down) {
  PatternImage out = pattern;
  const int w = pattern.width, h = pattern.height;
  // The remainder keeps the sign of its left operand, so w is added before the second one: -1 with
  // w 5 becomes 4. Both sizes must be non-zero.
  const int dx = ((right % w) + w) % w, dy = ((down % h) + h) % h;
  for (int y = 0; y < h; ++y) {
    const int from_y = (y - dy + h) % h;
    for (int x = 0; x < w; ++x) {
      out.pixels[static_cast<std::size_t>(y) * w + x] =
          pattern.pixels[static_cast<std::size_t>(from_y) * w + (x - dx + w) % w];
    }
  }
  return out;
}

PatternImage magnify_pattern(const PatternImage& pattern, int factor) {
  PatternImage out;
  out.width = pattern.width * factor;
  out.height = pattern.height * factor;
  out.pixels.resize(static_cast<std::size_t>(out.width) * out.height);
  for (int y = 0; y < out.height; ++y) {
    const Rgb* from = pattern.pixels.data() + static_cast<std::size_t>(y / factor) * pattern.width;
    Rgb* to = out.pixels.data() + static_cast<std::size_t>(y) * out.width;
    for (int x = 0; x < out.width; ++x)
      to[x] = from[x / factor];
  }
  return out;
}

PatternImage stretch_nearest(const PatternImage& picture, int width, int height) {
  PatternImage out;
  out.width = width;
  out.height = height;
  out.pixels.resize(static_cast<std::size_t>(width) * height);
  // Output pixel centre i maps to source pixel floor((i + 0.5) from / to).
  const auto source = [](int i, int from, int to) {
    // Doubling both sides keeps the half pixel in whole numbers: from 5 to 2, the sources are 5 /
    // 4 = 1 and 15 / 4 = 3. The 64-bit product avoids overflow.
    return static_cast<int>((2 * std::int64_t{i} + 1) * from / (2 * std::int64_t{to}));
  };
  for (int y = 0; y < height; ++y) {
    const Rgb* row = picture.pixels.data() +
                     static_cast<std::size_t>(source(y, picture.height, height)) * picture.width;
    for (int x = 0; x < width; ++x)
      out.pixels[static_cast<std::size_t>(y) * width + x] = row[source(x, picture.width, width)];
  }
  return out;
}

Rgb corner_background(const PatternImage& picture) {
  const std::size_t w = picture.width, h = picture.height;
  const Rgb corners[4] = {picture.pixels[0], picture.pixels[w - 1], picture.pixels[(h - 1) * w],
                          picture.pixels[h * w - 1]};
  const auto same = [](Rgb a, Rgb b) {
    return a.red == b.red && a.green == b.green && a.blue == b.blue;
  };
  Rgb best = corners[0];
  int best_count = 0;
  for (const Rgb c : corners) {
    const int count = static_cast<int>(
        std::count_if(std::begin(corners), std::end(corners), [&](Rgb d) { return same(c, d); }));
    // The strict comparison keeps the earlier corner on a tie, so A, B, B, A gives A.
    if (count > best_count) best = c, best_count = count;
  }
  return best;
}

}  // namespace rdot
