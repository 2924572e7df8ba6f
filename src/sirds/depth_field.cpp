/*
 * Makes and transforms depth maps one row at a time, from the top down. FieldRows reads a finished
 * field, TextDepthRows and CellDepthRows compute their rows, and ResampledRows and SmoothedRows
 * pull rows from another source, so sources can be chained. The free functions build such a chain
 * and collect its rows into a field. Each source counts its rows in y_, which only moves forward:
 * an object serves one pass of at most height calls to next. Sources that wrap a field or another
 * source keep a reference, so what they wrap must outlive them.
 */
#include "sirds/depth_field.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "display/glyphs.h"

namespace rdot {
namespace {

// The rows of a source, all of them, into a field of its size.
DepthField field_of(DepthRows& rows, int width, int height) {
  DepthField out;
  out.width = width;
  out.height = height;
  out.values.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y)
    rows.next(out.values.data() + static_cast<std::size_t>(y) * width);
  return out;
}

// Running box mean over count values spaced stride apart, radius r, edges clamped.
void box_line(std::uint16_t* line, int count, std::ptrdiff_t stride, int r,
              std::vector<std::uint16_t>& scratch) {
  // The line is overwritten in place while the window still needs the original values behind i, so
  // they are copied first. The caller's scratch is reused between calls to save allocations.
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

void FieldRows::next(std::uint16_t* row) {
  const auto width = static_cast<std::size_t>(field_.width);
  std::copy_n(field_.values.data() + width * static_cast<std::size_t>(y_++), width, row);
}

// Pixel i of to pixels lies between source pixels first and second (their centres, edges
// clamped), second weighing weight / 256.
ResampledRows::Tap ResampledRows::tap(int i, int from, int to) {
  // From 2 to 4 pixels, i 1 gives u 0.25: first 0, second 1, weight 64. At the far edge second
  // equals first.
  const double u = std::clamp((i + 0.5) * from / to - 0.5, 0.0, from - 1.0);
  const int first = static_cast<int>(u);
  const int second = std::min(first + 1, from - 1);
  return {first, second, static_cast<int>(std::lround((u - first) * 256))};
}

ResampledRows::ResampledRows(DepthRows& source, int source_width, int source_height, int width,
                             int height)
    : source_(source), source_height_(source_height), height_(height) {
  // The column taps are the same for every output row, so they are worked out once.
  columns_.resize(static_cast<std::size_t>(width));
  for (int x = 0; x < width; ++x)
    columns_[x] = tap(x, source_width, width);
  for (auto& row : rows_)
    row.resize(static_cast<std::size_t>(source_width));
}

void ResampledRows::next(std::uint16_t* out) {
  const Tap r = tap(y_++, source_height_, height_);
  // The source rows come in order, and an output row needs rows at or after the last one's.
  while (held_[1] < r.second) {
    // Swapping the vectors exchanges their buffers without copying values. When shrinking, rows
    // may be read only to be passed over: from rows 0 and 1 held, a need for row 3 reads 2 and 3
    // and leaves those two held.
    std::swap(rows_[0], rows_[1]);
    held_[0] = held_[1];
    source_.next(rows_[1].data());
    ++held_[1];
  }
  // At a clamped edge first and second are the same source row, which is then in rows_[1].
  const std::uint16_t* first = held_[0] == r.first ? rows_[0].data() : rows_[1].data();
  const std::uint16_t* second = rows_[1].data();
  for (std::size_t x = 0; x < columns_.size(); ++x) {
    const Tap& c = columns_[x];
    const int top = first[c.first] * (256 - c.weight) + first[c.second] * c.weight;
    const int bottom = second[c.first] * (256 - c.weight) + second[c.second] * c.weight;
    // Both weights are out of 256, so the total scale is 65536: adding 32768 and shifting by 16
    // rounds to nearest. top and bottom fit an int, but their weighted sum can reach 65535 *
    // 65536, hence 64 bits.
    const std::int64_t value = (static_cast<std::int64_t>(top) * (256 - r.weight) +
                                static_cast<std::int64_t>(bottom) * r.weight + 32768) >>
                               16;
    out[x] = static_cast<std::uint16_t>(value);
  }
}

SmoothedRows::SmoothedRows(DepthRows& source, int width, int height, int radius)
    : source_(source), width_(width), height_(height), radius_(radius) {
  const auto w = static_cast<std::size_t>(width);
  window_.resize(w * static_cast<std::size_t>(2 * radius + 1));
  // A 32-bit column sum holds at most 65537 rows of full depth, which bounds 2 * radius + 1.
  sums_.assign(w, 0);
  // Row 0's window: rows -radius .. radius, those outside the map clamped to its edge rows.
  for (int k = 0; k <= std::min(radius, height - 1); ++k)
    load(k);
  // Clamping counts edge rows repeatedly, so each sum always covers 2 * radius + 1 rows. With
  // radius 2 and 10 rows, row 0 counts three times and rows 1 and 2 once each.
  for (int i = -radius; i <= radius; ++i) {
    const std::uint16_t* row = held(std::clamp(i, 0, height - 1));
    for (std::size_t x = 0; x < w; ++x)
      sums_[x] += row[x];
  }
}

// The source only gives its following row, so k must equal loaded_ on entry. The new row
// overwrites row k - (2 * radius + 1) in the ring.
void SmoothedRows::load(int k) {
  std::uint16_t* row = window_.data() + static_cast<std::size_t>(k % (2 * radius_ + 1)) * width_;
  source_.next(row);
  box_line(row, width_, 1, radius_, scratch_);
  loaded_ = k + 1;
}

const std::uint16_t* SmoothedRows::held(int k) const {
  return window_.data() + static_cast<std::size_t>(k % (2 * radius_ + 1)) * width_;
}

void SmoothedRows::next(std::uint16_t* out) {
  const std::uint32_t window = 2 * radius_ + 1;
  for (int x = 0; x < width_; ++x)
    out[x] = static_cast<std::uint16_t>((sums_[x] + window / 2) / window);
  // On to the next row's window: the row leaving it first, as the one coming in takes its place.
  const int y = y_++;
  if (y_ == height_) return;
  // With radius 1 and y 1, row 0 leaves and row 3 comes in; both have slot 0, so loading before
  // subtracting would spoil the sums.
  const std::uint16_t* leaving = held(std::clamp(y - radius_, 0, height_ - 1));
  for (int x = 0; x < width_; ++x)
    sums_[x] -= leaving[x];
  const int coming = std::clamp(y + radius_ + 1, 0, height_ - 1);
  // Near the bottom, coming is clamped to the last row, which is already held, so nothing more is
  // read.
  if (coming >= loaded_) load(coming);
  const std::uint16_t* row = held(coming);
  for (int x = 0; x < width_; ++x)
    sums_[x] += row[x];
}

TextDepthRows::TextDepthRows(std::string_view word, int width, int height)
    : word_(word), width_(width), row_(static_cast<std::size_t>(width)) {
  // An empty word leaves scale_ at 0; next checks for that before dividing by it.
  if (word.empty()) return;
  const double text_width = 8.0 * static_cast<double>(word.size());
  // Four characters on 320 x 200 allow 9 by width and 15 by height; 9 is taken, giving left_ 16
  // and top_ 64.
  scale_ = std::min(0.9 * width / text_width, 0.6 * height / 8.0);
  left_ = (width - text_width * scale_) / 2;
  top_ = (height - 8 * scale_) / 2;
}

void TextDepthRows::next(std::uint16_t* out) {
  const int y = y_++;
  int r = 8;
  if (!word_.empty()) {
    // Maps the pixel's centre back into glyph rows. With scale_ 9 and top_ 64, y 72 is still glyph
    // row 0 and y 73 is row 1. Rows above or below the word become 8, which leaves the row at
    // zero.
    const double gy = (y + 0.5 - top_) / scale_;
    r = gy < 0 || gy >= 8 ? 8 : static_cast<int>(gy);
  }
  // A pixel's glyph column depends on x alone and its glyph row on y alone: a row is made anew
  // only where the glyph row changes.
  if (r != row_glyph_row_) {
    row_glyph_row_ = r;
    std::fill(row_.begin(), row_.end(), 0);
    const double text_width = 8.0 * static_cast<double>(word_.size());
    for (int x = 0; r < 8 && x < width_; ++x) {
      const double gx = (x + 0.5 - left_) / scale_;
      if (gx < 0 || gx >= text_width) continue;
      const int column = static_cast<int>(gx);
      const Glyph& glyph = glyph_for(static_cast<std::uint8_t>(word_[column / 8]));
      // The highest bit is the leftmost pixel: column 13 is the second character's bit 0x04.
      if (glyph[r] & (0x80 >> (column % 8))) row_[x] = max_depth_value;
    }
  }
  std::copy(row_.begin(), row_.end(), out);
}

CellDepthRows::CellDepthRows(std::vector<int> levels, int columns, int rows, int max_level,
                             int width, int height)
    : levels_(std::move(levels)),
      columns_(columns),
      rows_(rows),
      max_level_(max_level),
      width_(width),
      height_(height),
      row_(static_cast<std::size_t>(width)) {}

void CellDepthRows::next(std::uint16_t* out) {
  // With 3 rows of cells over 8 pixels, y 0 to 2 take row 0, 3 to 5 row 1, and 6 and 7 row 2. The
  // 64-bit product avoids overflow.
  const int r = static_cast<int>(static_cast<std::int64_t>(y_++) * rows_ / height_);
  if (r != row_cells_) {
    row_cells_ = r;
    for (int x = 0; x < width_; ++x) {
      const auto column = static_cast<int>(static_cast<std::int64_t>(x) * columns_ / width_);
      const int level =
          std::clamp(levels_[static_cast<std::size_t>(r) * columns_ + column], 0, max_level_);
      // Rounds to nearest: level 1 of 2 gives 32768, and max_level_ gives exactly 65535. The int
      // product holds for levels up to 32767.
      row_[x] = static_cast<std::uint16_t>((level * 65535 + max_level_ / 2) / max_level_);
    }
  }
  std::copy(row_.begin(), row_.end(), out);
}

DepthField resample_depth(const DepthField& source, int width, int height) {
  if (source.width == width && source.height == height) return source;
  FieldRows rows(source);
  ResampledRows resampled(rows, source.width, source.height, width, height);
  return field_of(resampled, width, height);
}

void invert_depth(DepthField& field) {
  // The difference stays within 0 to 65535, so the cast loses nothing and inverting twice restores
  // the field.
  for (std::uint16_t& v : field.values)
    v = static_cast<std::uint16_t>(max_depth_value - v);
}

void smooth_depth(DepthField& field, int radius) {
  if (radius <= 0 || field.values.empty()) return;
  // Each row is written once the rows up to radius below it have been read.
  FieldRows rows(field);
  // Reading and writing the same field works because the smoother keeps its own copies of the rows
  // in its window and does not go back to overwritten ones.
  SmoothedRows smoothed(rows, field.width, field.height, radius);
  for (int y = 0; y < field.height; ++y)
    smoothed.next(field.values.data() + static_cast<std::size_t>(y) * field.width);
}

DepthField text_depth(std::string_view word, int width, int height) {
  TextDepthRows rows(word, width, height);
  return field_of(rows, width, height);
}

DepthField cell_depth(const std::vector<int>& levels, int columns, int rows, int max_level,
                      int width, int height) {
  // The source takes its own copy of levels.
  CellDepthRows cells(levels, columns, rows, max_level, width, height);
  return field_of(cells, width, height);
}

}  // namespace rdot
