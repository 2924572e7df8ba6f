/*
 * Makes 16-bit depth maps from words, level grids or other maps, and inverts or blurs them.
 * Resampling and drawing return a new field, while inversion and blurring rewrite the caller's
 * field in place. Word and grid drawing share one scheme: map each x to a source column, build
 * each distinct row once, then copy rows into place through a table indexed by y. Since resizing a
 * field leaves its values unset, each path that makes one must write every value.
 */
#include "autostereogram/depth_field.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "display/glyphs.h"

namespace rdot {

DepthField resample_depth(const DepthField& source, int width, int height) {
  DepthField out;
  out.width = width;
  out.height = height;
  out.values.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  // At equal size the taps would fall on the source pixels with weight 0, so a plain copy gives
  // the same values.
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
      // From 2 to 4, output 1 lands at 0.25: pixels 0 and 1 with weight 64. Output 3 lands at 1.25
      // and is clamped to 1, where both taps are the last pixel.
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
      // Each direction scales by 256, so the shift by 16 removes both and 32768 rounds to nearest.
      // The sum can reach 65535 * 65536 + 32768, too big for 32-bit int, yet still shifts down to
      // 65535.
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
  // The line is overwritten as the window moves, but values leaving the window must be the
  // original ones, hence the copy. The caller's buffer is reused from line to line.
  scratch.resize(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i)
    scratch[i] = line[i * stride];
  const auto at = [&](int i) -> std::int64_t { return scratch[std::clamp(i, 0, count - 1)]; };
  std::int64_t sum = 0;
  for (int i = -r; i <= r; ++i)
    sum += at(i);
  const std::int64_t window = 2 * r + 1;
  for (int i = 0; i < count; ++i) {
    // On entry sum covers i - r to i + r; the update below moves it on by one, so the cost per
    // value does not grow with the radius. For 0, 0, 90 and r = 1 the sums are 0, 90 and 180,
    // giving 0, 30 and 60.
    line[i * stride] = static_cast<std::uint16_t>((sum + window / 2) / window);
    sum += at(i + r + 1) - at(i - r);
  }
}

}  // namespace

// A pass along the rows, then one down the columns, gives the mean over a square, up to rounding.
// A negative radius also leaves the field alone.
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

namespace {

// Fills the field from the row that each row takes (row_of[y] into rows, width values each):
// fields made of a few distinct rows, each worked out once.
void fill_by_rows(DepthField& out, const std::vector<std::uint16_t>& rows,
                  const std::vector<int>& row_of) {
  // Needs out.values already sized and one row_of entry per output row, or some values stay unset.
  const auto width = static_cast<std::size_t>(out.width);
  for (std::size_t y = 0; y < row_of.size(); ++y) {
    std::copy_n(rows.begin() + static_cast<std::ptrdiff_t>(row_of[y] * width), width,
                out.values.begin() + static_cast<std::ptrdiff_t>(y * width));
  }
}

}  // namespace

DepthField text_depth(std::string_view word, int width, int height) {
  DepthField out;
  out.width = width;
  out.height = height;
  if (word.empty()) {
    out.values.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
    return out;
  }
  const double text_width = 8.0 * static_cast<double>(word.size());
  // Five characters are 40 glyph pixels wide: at 640 x 480 the width allows 14.4 and the height
  // 36, so 14.4 wins and left is 32.
  const double scale = std::min(0.9 * width / text_width, 0.6 * height / 8.0);
  const double left = (width - text_width * scale) / 2;
  const double top = (height - 8 * scale) / 2;
  // A pixel's glyph column depends on x alone and its glyph row on y alone: the eight glyph rows
  // and the empty row (8) are made once.
  std::vector<int> column(static_cast<std::size_t>(width));
  for (int x = 0; x < width; ++x) {
    const double gx = (x + 0.5 - left) / scale;
    // The sign is tested before the cast, which would truncate -0.3 to column 0 and widen the
    // first stroke.
    column[x] = gx < 0 || gx >= text_width ? -1 : static_cast<int>(gx);
  }
  std::vector<std::uint16_t> rows(9 * static_cast<std::size_t>(width), 0);
  for (int r = 0; r < 8; ++r) {
    for (int x = 0; x < width; ++x) {
      if (column[x] < 0) continue;
      const Glyph& glyph = glyph_for(static_cast<std::uint8_t>(word[column[x] / 8]));
      // The high bit is the leftmost pixel: column 13 is character 1, bit mask 0x04.
      if (glyph[r] & (0x80 >> (column[x] % 8)))
        rows[static_cast<std::size_t>(r) * width + x] = max_depth_value;
    }
  }
  std::vector<int> row_of(static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y) {
    const double gy = (y + 0.5 - top) / scale;
    row_of[y] = gy < 0 || gy >= 8 ? 8 : static_cast<int>(gy);
  }
  out.values.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  fill_by_rows(out, rows, row_of);
  return out;
}

DepthField cell_depth(const std::vector<int>& levels, int columns, int rows, int max_level,
                      int width, int height) {
  DepthField out;
  out.width = width;
  out.height = height;
  // The cell column of each x; each of the rows of cells made once.
  std::vector<int> column(static_cast<std::size_t>(width));
  // Since x < width, the result stays below columns. Three columns over width 8 cover x 0 to 2, 3
  // to 5 and 6 to 7.
  for (int x = 0; x < width; ++x)
    column[x] = static_cast<int>(static_cast<std::int64_t>(x) * columns / width);
  std::vector<std::uint16_t> cell_rows(static_cast<std::size_t>(rows) * width);
  for (int r = 0; r < rows; ++r) {
    for (int x = 0; x < width; ++x) {
      // Levels outside the range are clamped, so the scaled depth fits 16 bits. Half of max_level
      // rounds to nearest: level 1 of 2 becomes 32768. The product is a plain int, which holds for
      // max_level up to 32768.
      const int level =
          std::clamp(levels[static_cast<std::size_t>(r) * columns + column[x]], 0, max_level);
      cell_rows[static_cast<std::size_t>(r) * width + x] =
          static_cast<std::uint16_t>((level * 65535 + max_level / 2) / max_level);
    }
  }
  std::vector<int> row_of(static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y)
    row_of[y] = static_cast<int>(static_cast<std::int64_t>(y) * rows / height);
  out.values.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  fill_by_rows(out, cell_rows, row_of);
  return out;
}

}  // namespace rdot
