// Depth maps as the stereogram engine reads them, and the ways of making one.
//
// A DepthField is width x height depth values, row by row from the top, each 0 (the far plane) to
// max_depth_value (the nearest point): z = value / 65535 in [0, 1]. Two bytes a pixel, the only
// copy of the map the engine keeps. The functions here are pure; the callers turn their files
// into fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/uncleared_vector.h"

namespace rdot {

inline constexpr std::uint16_t max_depth_value = 65535;

struct DepthField {
  int width = 0;
  int height = 0;
  UnclearedVector<std::uint16_t> values;  // width x height, row-major; resize leaves them unset

  std::uint16_t at(int x, int y) const {
    return values[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + x];
  }
};

// A depth map given a row at a time, from the top: each next() is the following row's values.
class DepthRows {
 public:
  virtual ~DepthRows() = default;
  // The next row's values (the map's width of them). May throw, which ends the reading.
  virtual void next(std::uint16_t* row) = 0;

  // Rows whose reading splits in two, so that the second part can run on several threads: the
  // next row's input taken as it comes (raw_bytes of it), then turned into values on any thread.
  // raw_bytes() 0: next() alone.
  virtual std::size_t raw_bytes() const { return 0; }
  // The next count rows' input, one after another.
  virtual void next_raw(int /*count*/, std::uint8_t* /*raw*/) {}
  virtual void values_of(const std::uint8_t* /*raw*/, std::uint16_t* /*row*/) const {}
  // Whether the input of any rows can also be taken at once on any thread, without next_raw
  // (rows of a file read at their offsets): count rows from row first.
  virtual bool raw_at() const { return false; }
  virtual void raw_rows_at(int /*first*/, int /*count*/, std::uint8_t* /*raw*/) const {}

  // Rows held whole, to be read in place (row y of the map), without next(); else null.
  virtual const std::uint16_t* held_row(int /*y*/) const { return nullptr; }
};

// The rows of a whole field.
class FieldRows final : public DepthRows {
 public:
  explicit FieldRows(const DepthField& field) : field_(field) {}
  void next(std::uint16_t* row) override;
  const std::uint16_t* held_row(int y) const override {
    return field_.values.data() + static_cast<std::size_t>(y) * field_.width;
  }

 private:
  const DepthField& field_;
  int y_ = 0;
};

// The rows of source_width x source_height rows resampled to width x height, as resample_depth
// makes them: two source rows held at a time.
class ResampledRows final : public DepthRows {
 public:
  ResampledRows(DepthRows& source, int source_width, int source_height, int width, int height);
  void next(std::uint16_t* row) override;

 private:
  struct Tap {
    int first;
    int second;
    int weight;
  };
  static Tap tap(int i, int from, int to);
  DepthRows& source_;
  int source_height_, height_;
  std::vector<Tap> columns_;
  std::vector<std::uint16_t> rows_[2];  // source rows held_[0] and held_[1]
  int held_[2] = {-1, -1};
  int y_ = 0;
};

// The rows of source smoothed as smooth_depth smooths a field (each row across, then down the
// rows): 2 radius + 1 rows held at a time.
class SmoothedRows final : public DepthRows {
 public:
  SmoothedRows(DepthRows& source, int width, int height, int radius);
  void next(std::uint16_t* row) override;

 private:
  void load(int k);  // source row k, smoothed across, into its place in the window
  const std::uint16_t* held(int k) const;
  DepthRows& source_;
  int width_, height_, radius_;
  std::vector<std::uint16_t> window_;  // row k at (k mod (2 radius + 1)) x width
  std::vector<std::uint32_t> sums_;    // the column sums of the rows around y_
  std::vector<std::uint16_t> scratch_;
  int loaded_ = 0;  // source rows 0 .. loaded_ - 1 read
  int y_ = 0;
};

// The rows of text_depth and cell_depth, made as they are asked for.
class TextDepthRows final : public DepthRows {
 public:
  TextDepthRows(std::string_view word, int width, int height);
  void next(std::uint16_t* row) override;

 private:
  std::string word_;
  int width_;
  double scale_ = 0, left_ = 0, top_ = 0;
  std::vector<std::uint16_t> row_;
  int row_glyph_row_ = -1;  // the glyph row (8: none) row_ holds
  int y_ = 0;
};

class CellDepthRows final : public DepthRows {
 public:
  CellDepthRows(std::vector<int> levels, int columns, int rows, int max_level, int width,
                int height);
  void next(std::uint16_t* row) override;

 private:
  std::vector<int> levels_;
  int columns_, rows_, max_level_, width_, height_;
  std::vector<std::uint16_t> row_;
  int row_cells_ = -1;  // the row of cells row_ holds
  int y_ = 0;
};

// The field resampled to width x height by bilinear interpolation between the source's pixel
// centres (edges clamped). REQUIRES: source non-empty, width and height >= 1.
DepthField resample_depth(const DepthField& source, int width, int height);

// Every value v becomes 65535 - v.
void invert_depth(DepthField& field);

// Box blur of the given radius in both directions (radius 0 leaves the field alone): softens the
// sharp steps of a map, whose edges otherwise leave visible seams in the stereogram.
void smooth_depth(DepthField& field, int radius);

// The word drawn in the 8 x 8 character glyphs on the far plane, its strokes at full depth,
// scaled by the largest factor that fits it in 90% of the width and 60% of the height, centred.
// Characters without a glyph are left blank. REQUIRES width, height >= 1.
DepthField text_depth(std::string_view word, int width, int height);

// A grid of levels (columns x rows, each 0 to max_level) stretched over width x height by nearest
// neighbour, level max_level at full depth. REQUIRES levels.size() == columns x rows, max_level >
// 0.
DepthField cell_depth(const std::vector<int>& levels, int columns, int rows, int max_level,
                      int width, int height);

}  // namespace rdot
