#include "autostereogram/depth_field.h"

#include <algorithm>
#include <cmath>

#include "display/glyphs.h"

namespace rdot {

DepthField resample_depth(const DepthField& source, int width, int height) {
  DepthField out;
  out.width = width;
  out.height = height;
  out.values.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  if (source.width == width && source.height == height) {
    out.values = source.values;
    return out;
  }
  // Per output column: the two source columns and the weight of the right one, in 1/256.
  struct Tap {
    int first;
    int second;
    int weight;
  };
  const auto taps_for = [](int from, int to) {
    std::vector<Tap> taps(static_cast<std::size_t>(to));
    for (int i = 0; i < to; ++i) {
      const double u = std::clamp((i + 0.5) * from / to - 0.5, 0.0, from - 1.0);
      const int first = static_cast<int>(u);
      const int second = std::min(first + 1, from - 1);
      taps[i] = {first, second, static_cast<int>(std::lround((u - first) * 256))};
    }
    return taps;
  };
  const std::vector<Tap> columns = taps_for(source.width, width);
  const std::vector<Tap> rows = taps_for(source.height, height);
  for (int y = 0; y < height; ++y) {
    const Tap& r = rows[y];
    for (int x = 0; x < width; ++x) {
      const Tap& c = columns[x];
      const int top =
          source.at(c.first, r.first) * (256 - c.weight) + source.at(c.second, r.first) * c.weight;
      const int bottom = source.at(c.first, r.second) * (256 - c.weight) +
                         source.at(c.second, r.second) * c.weight;
      const std::int64_t value = (static_cast<std::int64_t>(top) * (256 - r.weight) +
                                  static_cast<std::int64_t>(bottom) * r.weight + 32768) >>
                                 16;
      out.values[static_cast<std::size_t>(y) * width + x] = static_cast<std::uint16_t>(value);
    }
  }
  return out;
}

void invert_depth(DepthField& field) {
  for (std::uint16_t& v : field.values)
    v = static_cast<std::uint16_t>(max_depth_value - v);
}

namespace {

// Running box mean over count values spaced stride apart, radius r, edges clamped.
void box_line(std::uint16_t* line, int count, std::ptrdiff_t stride, int r,
              std::vector<std::uint16_t>& scratch) {
  scratch.resize(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i)
    scratch[i] = line[i * stride];
  const auto at = [&](int i) -> std::int64_t { return scratch[std::clamp(i, 0, count - 1)]; };
  std::int64_t sum = 0;
  for (int i = -r; i <= r; ++i)
    sum += at(i);
  const std::int64_t window = 2 * r + 1;
  for (int i = 0; i < count; ++i) {
    line[i * stride] = static_cast<std::uint16_t>((sum + window / 2) / window);
    sum += at(i + r + 1) - at(i - r);
  }
}

}  // namespace

void smooth_depth(DepthField& field, int radius) {
  if (radius <= 0 || field.values.empty()) return;
  std::vector<std::uint16_t> scratch;
  for (int y = 0; y < field.height; ++y) {
    box_line(field.values.data() + static_cast<std::size_t>(y) * field.width, field.width, 1,
             radius, scratch);
  }
  for (int x = 0; x < field.width; ++x) {
    box_line(field.values.data() + x, field.height, field.width, radius, scratch);
  }
}

DepthField text_depth(std::string_view word, int width, int height) {
  DepthField out;
  out.width = width;
  out.height = height;
  out.values.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
  if (word.empty()) return out;
  const double text_width = 8.0 * static_cast<double>(word.size());
  const double scale = std::min(0.9 * width / text_width, 0.6 * height / 8.0);
  const double left = (width - text_width * scale) / 2;
  const double top = (height - 8 * scale) / 2;
  for (int y = 0; y < height; ++y) {
    const double gy = (y + 0.5 - top) / scale;
    if (gy < 0 || gy >= 8) continue;
    for (int x = 0; x < width; ++x) {
      const double gx = (x + 0.5 - left) / scale;
      if (gx < 0 || gx >= text_width) continue;
      const int column = static_cast<int>(gx);
      const Glyph& glyph = glyph_for(static_cast<std::uint8_t>(word[column / 8]));
      if (glyph[static_cast<int>(gy)] & (0x80 >> (column % 8))) {
        out.values[static_cast<std::size_t>(y) * width + x] = max_depth_value;
      }
    }
  }
  return out;
}

DepthField cell_depth(const std::vector<int>& levels, int columns, int rows, int max_level,
                      int width, int height) {
  DepthField out;
  out.width = width;
  out.height = height;
  out.values.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y) {
    const int r = static_cast<int>(static_cast<std::int64_t>(y) * rows / height);
    for (int x = 0; x < width; ++x) {
      const int c = static_cast<int>(static_cast<std::int64_t>(x) * columns / width);
      const int level = std::clamp(levels[static_cast<std::size_t>(r) * columns + c], 0, max_level);
      out.values[static_cast<std::size_t>(y) * width + x] =
          static_cast<std::uint16_t>((level * 65535 + max_level / 2) / max_level);
    }
  }
  return out;
}

}  // namespace rdot
