/*
 * Builds the colour sets for dot pictures and resizes pattern images to a given width. Each mix is
 * a pair of parallel lists, so a colour and its weight share an index and must be added together.
 * The functions keep no state between calls and return their results by value.
 */
#include "autostereogram/colour_source.h"

#include <algorithm>
#include <cmath>

namespace rdot {

DotMix program_dot_mix() {
  return {{palette[0], palette[15], palette[12], palette[10]}, {7, 10, 10, 3}};
}

DotMix black_and_white_mix() {
  return {{palette[0], palette[15]}, {1, 1}};
}

DotMix grey_mix() {
  DotMix mix;
  // The counter is an int because an 8-bit one would wrap from 255 to 0 and the loop would never
  // end.
  for (int level = 0; level < 256; ++level) {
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
    const double f = hue - std::floor(hue);
    const double rising = value * f;
    const double falling = value * (1 - f);
    double r = 0, g = 0, b = 0;
    // The whole part of the hue picks a sixth of the colour wheel, and the fraction blends across
    // it. With count 8, i = 2 gives hue 1.5 at full value, so red is 0.5 and green 1, stored as
    // (128, 255, 0).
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
  // Keeps the proportions, with at least one row: 200 x 1 scaled to width 50 rounds to 0 rows and
  // becomes 1. The pattern's width must not be zero.
  out.height = std::max(1, static_cast<int>(std::lround(static_cast<double>(pattern.height) *
                                                        width / pattern.width)));
  out.pixels.resize(static_cast<std::size_t>(out.width) * out.height);
  const auto sample = [&](double u, int size) {
    // Clamping repeats the border pixels and keeps the cast equal to a floor.
    u = std::clamp(u, 0.0, size - 1.0);
    const int first = static_cast<int>(u);
    return std::pair<int, double>{first, u - first};
  };
  for (int y = 0; y < out.height; ++y) {
    // Pixel centres are matched, hence the two halves: shrinking 4 rows to 2 puts row 0 at 0.5, an
    // equal blend of source rows 0 and 1.
    const auto [y0, fy] = sample((y + 0.5) * pattern.height / out.height - 0.5, pattern.height);
    const int y1 = std::min(y0 + 1, pattern.height - 1);
    for (int x = 0; x < out.width; ++x) {
      const auto [x0, fx] = sample((x + 0.5) * pattern.width / out.width - 0.5, pattern.width);
      const int x1 = std::min(x0 + 1, pattern.width - 1);
      const auto at = [&](int px, int py) {
        return pattern.pixels[static_cast<std::size_t>(py) * pattern.width + px];
      };
      const auto mix = [&](std::uint8_t Rgb::*channel) {
        const double top = at(x0, y0).*channel * (1 - fx) + at(x1, y0).*channel * fx;
        const double bottom = at(x0, y1).*channel * (1 - fx) + at(x1, y1).*channel * fx;
        return static_cast<std::uint8_t>(std::lround(top * (1 - fy) + bottom * fy));
      };
      out.pixels[static_cast<std::size_t>(y) * out.width + x] = {mix(&Rgb::red), mix(&Rgb::green),
                                                                 mix(&Rgb::blue)};
    }
  }
  return out;
}

}  // namespace rdot
