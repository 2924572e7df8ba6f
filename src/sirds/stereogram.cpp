#include "sirds/stereogram.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <numeric>

#include "base/worker_threads.h"

namespace rdot {
namespace {

constexpr double depth_scale = 1.0 / max_depth_value;

// One random stream per row: splitmix64 started at a point scrambled from the seed and the row
// number alone (rows started at neighbouring points would repeat each other, shifted by a draw).
constexpr std::uint64_t mix64(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

class RowRandom {
 public:
  RowRandom(std::uint64_t seed, int row)
      : state_(
            mix64(mix64(seed) ^ mix64(static_cast<std::uint64_t>(row) + 0x632BE59BD9B4E019ull))) {}
  std::uint64_t next() { return mix64(state_ += 0x9E3779B97F4A7C15ull); }

 private:
  std::uint64_t state_;
};

// Picks dot colours by their weights from 32 random bits.
class DotPicker {
 public:
  explicit DotPicker(const DotMix& mix) : count_(static_cast<std::uint32_t>(mix.colours.size())) {
    std::uint64_t total = 0;
    for (const std::uint32_t w : mix.weights)
      total += w;
    uniform_ = std::all_of(mix.weights.begin(), mix.weights.end(),
                           [&](std::uint32_t w) { return w == mix.weights[0]; });
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i + 1 < mix.weights.size(); ++i) {
      sum += mix.weights[i];
      limits_.push_back((sum << 32) / total);
    }
    // The colour of each of the 256 stretches of 2^24 values, where one colour covers the whole
    // stretch (the colours rise with the value).
    for (std::uint64_t top = 0; top < 256; ++top) {
      const std::uint32_t first = search(top << 56, limits_.data(), limits_.size());
      const std::uint32_t last = search(((top + 1) << 56) - 1, limits_.data(), limits_.size());
      tops_[top] = first == last ? static_cast<std::uint16_t>(first) : unsure;
    }
  }
  std::uint32_t pick(std::uint64_t random) const { return parts().pick(random); }
  // The same with the picker's parts held by the caller (in registers, in a loop that stores
  // bytes, which might otherwise alias them).
  struct Parts {
    std::uint32_t count;
    bool uniform;
    const std::uint64_t* limits;
    std::size_t limit_count;
    const std::uint16_t* tops;
    std::uint32_t pick(std::uint64_t random) const {
      if (uniform) return static_cast<std::uint32_t>(((random >> 32) * count) >> 32);
      const std::uint16_t top = tops[random >> 56];
      return top != unsure ? top : search(random, limits, limit_count);
    }
  };
  Parts parts() const { return {count_, uniform_, limits_.data(), limits_.size(), tops_.data()}; }

 private:
  static constexpr std::uint16_t unsure = 0xFFFF;
  static std::uint32_t search(std::uint64_t random, const std::uint64_t* limits,
                              std::size_t limit_count) {
    const std::uint64_t u = random >> 32;
    std::uint32_t i = 0;
    while (i < limit_count && u >= limits[i])
      ++i;
    return i;
  }

  std::uint32_t count_;
  bool uniform_ = true;
  std::vector<std::uint64_t>
      limits_;  // cumulative probability x 2^32 below each colour but the last
  std::array<std::uint16_t, 256> tops_{};  // by the top 8 bits: the colour, or unsure
};

constexpr std::uint32_t pack(Rgb c) {
  return (std::uint32_t{c.red} << 16) | (std::uint32_t{c.green} << 8) | c.blue;
}
constexpr Rgb unpack(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v)};
}

std::uint8_t index_of(std::vector<Rgb>& palette, Rgb colour) {
  for (std::size_t i = 0; i < palette.size(); ++i) {
    if (pack(palette[i]) == pack(colour)) return static_cast<std::uint8_t>(i);
  }
  palette.push_back(colour);
  return static_cast<std::uint8_t>(palette.size() - 1);
}

// The random bits of a fresh dot at working column x of row y. Dots of size 1 take the row's
// stream in order; larger dots are size x size blocks of output pixels, each with its bits
// made from the seed and the block alone, so every fresh pixel in a block draws the same colour.
std::uint64_t block_bits(const StereogramSettings& settings, int y, int x) {
  const int size = settings.dot_size;
  const auto block_x = static_cast<std::uint64_t>(x / settings.oversample / size);
  const auto block_y = static_cast<std::uint64_t>(y / size);
  return mix64(mix64(settings.seed ^ 0xD1B54A32D192ED03ull) ^ mix64((block_y << 32) ^ block_x));
}
inline std::uint64_t dot_bits(RowRandom& random, const StereogramSettings& settings, int y, int x) {
  return settings.dot_size <= 1 ? random.next() : block_bits(settings, y, x);
}

// Everything a row needs that is the same for all rows.
struct Plan {
  const ColourChoice* colours;
  const StereogramSettings* settings;
  int width;  // output
  int height;
  int working_width;  // width x oversample
  int eye_separation;
  double mu;
  // By depth value after the cross-eyed flip: s / 2 and s, so the row loop needs no division.
  UnclearedVector<std::array<std::int32_t, 2>> separation;
  // The depth values where the separation differs from the value below's, in order, after 0 and
  // before max_depth_value + 1 (so each value's stretch of one separation lies between two).
  std::vector<std::int32_t> separation_breaks;
  std::int64_t shadow_step = 0;  // smallest rise of a line of sight per pixel, depth units x 256
  int widest = 0;                // the largest separation and its half
  int widest_half = 0;
  // A view can be hidden only within reach of a step of at least steep between neighbours
  // (reach 0: anywhere).
  int steep = 0;
  int reach = 0;
  int far_separation = 0;  // of depth value 0: the far-plane period in working pixels
  DotPicker picker{DotMix{{Rgb{}}, {1}}};
  std::vector<Rgb> palette;  // colours of the indices in ids when not a pattern
  bool indexed = false;
  std::uint8_t guide_black = 0;
  std::uint8_t guide_white = 0;
  int guide_size = 0;
  int band_top = 0, band_bottom = 0;    // guide rows [band_top, band_bottom)
  int guide_left = 0, guide_right = 0;  // left columns of the two squares
  int square_top = 0;
  bool guides = false;
  // A texture of another size than the picture: the texture column of each picture column.
  std::vector<std::int32_t> texture_columns;
};

// The hidden-surface test of the method, exactly: the lines of sight from x to both eyes rise by
// 2 (2 - mu z) / (mu E) per pixel; a point on either line at least as near hides the view.
// The height of a line of sight from depth zx after t pixels.
inline double sight_height(const Plan& plan, double zx, int t) {
  const double mu = plan.mu;
  const double e = plan.eye_separation;
  return zx + 2 * (2 - mu * zx) * t / (mu * e);
}

bool visible_exact(const Plan& plan, const std::uint16_t* z, int x, bool wrap) {
  const int w = plan.working_width;
  const double zx = z[x] * depth_scale;
  for (int t = 1;; ++t) {
    const double zt = sight_height(plan, zx, t);
    int left = x - t;
    int right = x + t;
    if (wrap) {
      left = ((left % w) + w) % w;
      right %= w;
    } else if (left < 0 || right >= w) {
      return true;
    }
    if (!(z[left] * depth_scale < zt && z[right] * depth_scale < zt)) return false;
    if (zt >= 1) return true;
  }
}

// The exact test again for runs of pixels of one depth, from a table of that depth's lines of
// sight: limit[t - 1] is the least depth value at or above the line t pixels out, so a point
// there hides the view exactly when its value reaches the limit. The table is made as far as
// the tests need it, from the second pixel of a depth in a row on (the first takes the plain
// test: a depth met once is not worth a table).
class SightTable {
 public:
  // first: a t such that every point nearer than it on both sides has x's own depth (they hide
  // nothing, and stay in the row).
  bool visible(const Plan& plan, const std::uint16_t* z, int x, int first) {
    const int value = z[x];
    if (value != value_) {
      value_ = value;
      limit_.clear();
      built_ = 0;
      last_ = 0;
      return visible_exact(plan, z, x, false);
    }
    // Up to first the test can only end at the line that reaches the nearest depth.
    while (built_ < first - 1 && last_ == 0)
      extend(plan);
    if (last_ != 0 && last_ < first) return true;
    const int w = plan.working_width;
    const int inside = std::min(x, w - 1 - x);  // t up to this keeps both points in the row
    for (int t = first;; ++t) {
      if (t > inside) return true;
      if (t > built_) extend(plan);
      const std::uint32_t limit = limit_[t - 1];
      if (z[x - t] >= limit || z[x + t] >= limit) return false;
      if (t == last_) return true;
    }
  }

  // Whether the table is of this depth (else visible makes the plain test).
  bool holds(int value) const { return value == value_; }

 private:
  void extend(const Plan& plan) {
    const double zx = value_ * depth_scale;
    const int t = ++built_;
    const double zt = sight_height(plan, zx, t);
    // The least u with u x depth_scale >= zt (the products rise with u), or one past the top.
    auto u = static_cast<std::int64_t>(std::clamp(std::ceil(zt * max_depth_value), 0.0, 65536.0));
    while (u > 0 && (u - 1) * depth_scale >= zt)
      --u;
    while (u <= max_depth_value && u * depth_scale < zt)
      ++u;
    limit_.push_back(static_cast<std::uint32_t>(u));
    if (zt >= 1) last_ = t;
  }

  int value_ = -1;
  int built_ = 0;  // limit_.size()
  int last_ = 0;   // the t whose line reaches the nearest depth: the test ends there
  std::vector<std::uint32_t> limit_;
};

// Pixels [from, to) of a working row that copy the pixel shift to their left.
struct CopySpan {
  std::int32_t from, to, shift;
};

// A run of columns with one separation, from its first column to the next run's.
struct SeparationRun {
  std::int32_t from, s;
};

// Columns [from, to) where a view may be hidden.
struct HotStretch {
  std::int32_t from, to;
};

// Per-thread rows, reused from row to row.
// Each row writes what it reads of them, so a fresh buffer needs no clearing, which would fault in
// every page of the widest rows (most shadows are never touched); only root_row starts cleared.
struct RowBuffers {
  UnclearedVector<std::uint16_t> z;
  UnclearedVector<std::int32_t> same;
  UnclearedVector<std::uint32_t> ids;
  UnclearedVector<std::int64_t> left_shadow, right_shadow;
  std::vector<SeparationRun> runs;      // in order, then one starting at the row's end
  std::vector<HotStretch> hot;          // in order, apart
  std::vector<std::uint8_t> hot_marks;  // in a wrapping row: 1 where a view may be hidden
  std::vector<CopySpan> spans;          // in order, apart
  std::vector<std::array<std::int32_t, 2>> wraps;  // in a wrapping row: the links over the seam
  SightTable sight;
  std::vector<std::uint32_t> root_row;     // the stamp of the last row where x started a chain
  std::uint32_t stamp = 0;                 // one more each row
  std::vector<std::int32_t> root, anchor;  // with x_begin or a texture only
  std::vector<std::uint32_t> sums;         // with a texture: red, green, blue, count per chain
  const Rgb* texture_row = nullptr;        // with a texture: the row's colours, one a column
  std::vector<Rgb> stretched;              // a texture row stretched to the picture's width
};

// Visits the working row from column begin rightwards, then from begin - 1 leftwards, calling
// fresh(x) at the pixel of each chain visited first (its anchor) and copy(x, anchor) at the
// others, whose anchor has then been coloured already. Chains are found from same[x] <= x.
template <typename Fresh, typename Copy>
void colour_from(RowBuffers& b, int w, int begin, Fresh fresh, Copy copy) {
  const std::int32_t* same = b.same.data();
  std::int32_t* root = b.root.data();
  std::int32_t* anchor = b.anchor.data();
  begin = std::min(begin, w);
  for (int x = 0; x < w; ++x) {
    root[x] = same[x] == x ? x : root[same[x]];
    anchor[x] = -1;
  }
  const auto visit = [&](int x) {
    std::int32_t& a = anchor[root[x]];
    if (a < 0) {
      a = x;
      fresh(x);
    } else {
      copy(x, static_cast<int>(a));
    }
  };
  for (int x = begin; x < w; ++x)
    visit(x);
  for (int x = begin - 1; x >= 0; --x)
    visit(x);
}

// The depth row at the working width, flipped for cross-eyed viewing; between output pixels the
// depth is interpolated linearly, so that oversampling gives smooth slopes.
// Returns the row itself when it needs neither.
const std::uint16_t* fill_depth_row(const Plan& plan, const std::uint16_t* row,
                                    UnclearedVector<std::uint16_t>& z) {
  const int n = plan.settings->oversample;
  const bool flip = plan.settings->cross_eyed;
  if (n == 1) {
    if (!flip) return row;
    for (int x = 0; x < plan.width; ++x)
      z[x] = static_cast<std::uint16_t>(max_depth_value - row[x]);
    return z.data();
  }
  // Working pixel x = j n + k covers output position (x + 0.5) / n - 0.5, in output pixel
  // centres: between output pixels j + before[k] and the next, the next weighing weight[k] / 2n.
  std::array<int, 16> before{}, weight{};
  for (int k = 0; k < n; ++k) {
    before[k] = 2 * k + 1 < n ? -1 : 0;
    weight[k] = 2 * k + 1 - n - 2 * n * before[k];
  }
  const auto put = [&](int x, int value) {
    z[x] = static_cast<std::uint16_t>(flip ? max_depth_value - value : value);
  };
  // The first and last output pixels, where the neighbours are clamped to the row (or, in a
  // tileable row, taken from its other end).
  const bool wrap = plan.settings->tileable;
  const auto edge = [&](int j) {
    for (int k = 0; k < n; ++k) {
      int first = j + before[k], w = weight[k];
      int second = first + 1;
      if (first < 0) first = wrap ? plan.width - 1 : 0, w = wrap ? w : 0;
      if (second >= plan.width) second = wrap ? 0 : plan.width - 1;
      put(j * n + k, (row[first] * (2 * n - w) + row[second] * w + n) / (2 * n));
    }
  };
  edge(0);
  for (int j = 1; j + 1 < plan.width; ++j) {
    for (int k = 0; k < n; ++k) {
      const int first = j + before[k];
      put(j * n + k, (row[first] * (2 * n - weight[k]) + row[first + 1] * weight[k] + n) / (2 * n));
    }
  }
  if (plan.width > 1) edge(plan.width - 1);
  return z.data();
}

// Each pixel points at a pixel of its chain to its left, or at itself at the chain's start.
// Walking right's chain down to left keeps every earlier link: where right already points
// further left than left, right is pointed at left and left's link to that pixel follows.
inline void join(std::int32_t* same, int left, int right) {
  for (;;) {
    const int k = same[right];
    if (k == left) return;
    if (k == right) {
      same[right] = left;
      return;
    }
    if (k > left) {
      right = k;
    } else {
      same[right] = left;
      right = left;
      left = k;
    }
  }
}

// Links x in [from, to). With hidden surfaces, left_shadow is the highest line of sight over x
// from the left if every line rose at the smallest rate, carried from span to span; right_shadow
// holds the same from the right. A point above both cannot be hidden, so only the few others need
// the exact test. Edges: whether left and right may fall outside the row.
template <bool hidden, bool edges>
void link_span(const Plan& plan, const std::uint16_t* z, RowBuffers& b, int from, int to,
               std::int64_t& left_shadow) {
  const int w = plan.working_width;
  std::int32_t* same = b.same.data();
  const std::int64_t* right_shadow = b.right_shadow.data();
  const std::int64_t step = plan.shadow_step;
  for (int x = from; x < to; ++x) {
    const auto [half, s] = plan.separation[z[x]];
    const int left = x - half;
    const int right = left + s;
    if constexpr (hidden) {
      const std::int64_t here = std::int64_t{z[x]} << 8;
      const std::int64_t shadow_here = left_shadow;
      left_shadow = std::max(left_shadow, here) - step;
      if constexpr (edges) {
        if (left < 0 || right >= w) continue;
      }
      if (std::max(shadow_here, right_shadow[x]) >= here && !visible_exact(plan, z, x, false)) {
        continue;
      }
    } else if constexpr (edges) {
      if (left < 0 || right >= w) continue;
    }
    join(same, left, right);
  }
}

// Links the row pixel by pixel, for rows of many short runs: same[x] <= x, chains kept in order,
// as in the method's own scheme.
void link_row_by_pixel(const Plan& plan, const std::uint16_t* z, RowBuffers& b) {
  const int w = plan.working_width;
  std::int32_t* same = b.same.data();
  for (int x = 0; x < w; ++x)
    same[x] = x;
  bool hidden = plan.settings->hidden_surface;
  if (hidden) {
    // A flat row hides nothing.
    int differs = 0;
    for (int x = 0; x < w; ++x)
      differs |= z[x] ^ z[0];
    hidden = differs != 0;
  }
  // 64-bit shadows fall by at most 2^31 a pixel over at most 2^20 pixels: no floor needed.
  std::int64_t left_shadow = std::numeric_limits<std::int64_t>::min() / 2;
  if (hidden) {
    std::int64_t run = left_shadow;
    std::int64_t* right_shadow = b.right_shadow.data();
    const std::int64_t step = plan.shadow_step;
    const auto shade = [&](int x) {
      right_shadow[x] = run;
      run = std::max(run, std::int64_t{z[x]} << 8) - step;
    };
    int x = w - 1;
    for (; x >= 3; x -= 4) {
      shade(x);
      shade(x - 1);
      shade(x - 2);
      shade(x - 3);
    }
    for (; x >= 0; --x)
      shade(x);
  }
  // Between these, both ends of every link lie inside the row.
  const int inner_from = std::min(w, plan.widest_half);
  const int inner_to = std::max(inner_from, w - (plan.widest - plan.widest_half));
  if (hidden) {
    link_span<true, true>(plan, z, b, 0, inner_from, left_shadow);
    link_span<true, false>(plan, z, b, inner_from, inner_to, left_shadow);
    link_span<true, true>(plan, z, b, inner_to, w, left_shadow);
  } else {
    link_span<false, true>(plan, z, b, 0, inner_from, left_shadow);
    link_span<false, false>(plan, z, b, inner_from, inner_to, left_shadow);
    link_span<false, true>(plan, z, b, inner_to, w, left_shadow);
  }
}

// Writes the links of the copy spans into same, for the colourings that read same alone.
void write_spans(RowBuffers& b) {
  std::int32_t* same = b.same.data();
  for (const CopySpan& span : b.spans) {
    for (int x = span.from; x < span.to; ++x)
      same[x] = x - span.shift;
  }
}

// Blocks of values for find_runs, in plain loops over a fixed count that the compiler may take
// several values a step (kept from unrolling, which would hide the loop): the largest of
// z[i] - base (modulo 2^16), and the largest step |z[i] - z[i - 1]|, over i in [0, run_block).
constexpr int run_block = 16;
inline std::uint16_t largest_offset(const std::uint16_t* z, std::uint16_t base) {
  std::uint16_t largest = 0;
#pragma GCC unroll 1
  for (int i = 0; i < run_block; ++i)
    largest = std::max(largest, static_cast<std::uint16_t>(z[i] - base));
  return largest;
}
inline std::uint16_t steepest_step(const std::uint16_t* z) {
  std::uint16_t largest = 0;
#pragma GCC unroll 1
  for (int i = 0; i < run_block; ++i) {
    const std::uint16_t a = z[i], b = z[i - 1];
    const std::uint16_t up = a > b ? a - b : 0;
    const std::uint16_t down = b > a ? b - a : 0;
    largest = std::max(largest, static_cast<std::uint16_t>(up | down));
  }
  return largest;
}

// Splits the row into runs of one separation (b.runs, then a run starting at w) and, with hidden
// surfaces, finds where a view may be hidden (b.hot). A point is hidden only behind a nearer
// point whose line of sight, falling plan.shadow_step a pixel, still reaches it; that takes a
// step of at least plan.steep between two neighbours within plan.reach of it. Returns false
// once separations change or steep steps come so often that linking pixel by pixel costs less.
bool find_runs(const Plan& plan, const std::uint16_t* z, RowBuffers& b) {
  const int w = plan.working_width;
  const int reach = plan.reach;
  const int steep = plan.settings->hidden_surface ? plan.steep : max_depth_value + 1;
  const std::array<std::int32_t, 2>* separation = plan.separation.data();
  b.runs.clear();
  b.hot.clear();
  // The depth values [lo, lo + width] around the last pixel's all have its separation s; a block
  // of pixels all in that range, with no steep step between neighbours, changes nothing.
  std::int32_t s = separation[z[0]][1];
  int from = 0;
  std::uint16_t lo = 0, width = 0;
  bool check_steps = false;
  // The stretch of one separation holding v: [breaks[k], breaks[k + 1]), found from the last
  // one, as the depth mostly moves to a neighbouring stretch.
  const std::int32_t* breaks = plan.separation_breaks.data();
  const auto stretches = static_cast<std::ptrdiff_t>(plan.separation_breaks.size() - 1);
  std::ptrdiff_t k = 0;
  const auto enter = [&](int v) {
    if (v >= breaks[k + 1]) {
      k = v < breaks[k + 2] ? k + 1 : std::upper_bound(breaks, breaks + stretches, v) - breaks - 1;
    } else if (v < breaks[k]) {
      k = v >= breaks[k - 1] ? k - 1 : std::upper_bound(breaks, breaks + stretches, v) - breaks - 1;
    }
    lo = static_cast<std::uint16_t>(breaks[k]);
    width = static_cast<std::uint16_t>(breaks[k + 1] - 1 - breaks[k]);
    // Values that close together make no steep step.
    check_steps = width >= steep;
  };
  k = std::upper_bound(breaks, breaks + stretches, z[0]) - breaks - 1;
  enter(z[0]);
  int events = 0;
  for (int x = 1; x < w; ++x) {
    // On to the next change: blocks while nothing changes, then pixel by pixel to the block's end.
    for (;;) {
      if (x + run_block <= w && largest_offset(z + x, lo) <= width &&
          (!check_steps || steepest_step(z + x) < steep)) {
        x += run_block;
        continue;
      }
      const int end = std::min(w, x + run_block);
      if (check_steps) {
        while (x < end && static_cast<std::uint16_t>(z[x] - lo) <= width &&
               std::abs(z[x] - z[x - 1]) < steep)
          ++x;
      } else {
        // Values of the stretch make no steep step between them.
        while (x < end && static_cast<std::uint16_t>(z[x] - lo) <= width)
          ++x;
      }
      if (x < end || x == w) break;
    }
    if (x == w) break;
    // A step or a change of stretch at x.
    if ((++events & 7) == 0 && events > 8 + x / 4) return false;
    const int v = z[x];
    if (std::abs(v - z[x - 1]) >= steep) {
      // Between x - 1 and x: the views of [x - reach, x + reach) may be hidden.
      const int hot_from = std::max(0, x - reach), hot_to = std::min(w, x + reach);
      if (!b.hot.empty() && b.hot.back().to >= hot_from) {
        b.hot.back().to = hot_to;
      } else {
        b.hot.push_back({hot_from, hot_to});
      }
    }
    if (static_cast<std::uint16_t>(v - lo) > width) {
      enter(v);
      if (separation[v][1] != s) {
        b.runs.push_back({from, s});
        from = x;
        s = separation[v][1];
      }
    }
  }
  b.runs.push_back({from, s});
  b.runs.push_back({w, 0});
  return true;
}

// Links the row run by run; the same links as link_row_by_pixel, at a fraction of the cost.
// Outside the hot stretches every point is visible to both eyes, so a run of one separation
// links in one stretch; inside them each pixel takes the quick shadow test and, when that
// cannot tell, the exact one. Pixels above the highest right end so far (max_right) are
// untouched, so a stretch whose right ends all lie above it links by plain stores and is kept as
// a copy span for the colouring; only the others need join.
void link_row_by_runs(const Plan& plan, const std::uint16_t* z, RowBuffers& b) {
  const int w = plan.working_width;
  std::int32_t* same = b.same.data();
  b.spans.clear();
  // Every pixel up to max_right lies in a copy span or was made a chain start in this row,
  // which root_row marks with the row's stamp.
  std::uint32_t* root_row = b.root_row.data();
  const std::uint32_t stamp = ++b.stamp;
  int max_right = -1;
  const auto fill_roots = [&](int from, int to) {
    for (int x = from; x < to; ++x) {
      same[x] = x;
      root_row[x] = stamp;
    }
  };
  // join, for a row whose copy spans are not written out in same: a pixel in a span links to
  // the one a shift to its left, and keeps that link (the join goes on to link the pixel it
  // would have pointed at instead to the same chain anyway).
  const auto join_spanned = [&](int left, int right) {
    // right only falls, so the span holding it is found by walking the spans back once.
    std::size_t span = b.spans.size();
    for (;;) {
      const bool in_span = root_row[right] != stamp;
      int k;
      if (in_span) {
        while (b.spans[span - 1].from > right)
          --span;
        k = right - b.spans[span - 1].shift;
      } else {
        k = same[right];
      }
      if (k == left) return;
      if (k == right) {
        same[right] = left;
        return;
      }
      if (k > left) {
        right = k;
      } else {
        if (!in_span) same[right] = left;
        right = left;
        left = k;
      }
    }
  };
  // Links x in [from, to) with one separation.
  const auto link_stretch = [&](int from, int to, int half, int s) {
    const int c = s - half;
    for (; from < to && from + c <= max_right; ++from)
      join_spanned(from - half, from + c);
    if (from == to) return;
    fill_roots(max_right + 1, from + c);
    if (!b.spans.empty() && b.spans.back().to == from + c && b.spans.back().shift == s) {
      b.spans.back().to = to + c;
    } else {
      b.spans.push_back({from + c, to + c, s});
    }
    max_right = to + c - 1;
  };
  // Visible pixels with one separation wait here, so that a hot stretch's pixels link as one.
  struct {
    int from = 0, to = 0, half = 0, s = 0;
  } pending;
  const auto flush = [&] {
    if (pending.from < pending.to) link_stretch(pending.from, pending.to, pending.half, pending.s);
    pending.from = pending.to = 0;
  };
  const auto link_visible = [&](int from, int to, int half, int s) {
    if (from != pending.to || s != pending.s) {
      flush();
      pending = {from, to, half, s};
    } else {
      pending.to = to;
    }
  };
  // The shadows over a hot stretch from each side, made from the points within reach of it
  // (a point further away casts none that could hide anything).
  std::int64_t* left_shadow = b.left_shadow.data();
  std::int64_t* right_shadow = b.right_shadow.data();
  const std::int64_t step = plan.shadow_step;
  const auto shade = [&](const HotStretch& hot) {
    std::int64_t shadow = std::numeric_limits<std::int64_t>::min() / 2;
    for (int x = std::max(0, hot.from - plan.reach); x < hot.to; ++x) {
      left_shadow[x] = shadow;
      shadow = std::max(shadow, std::int64_t{z[x]} << 8) - step;
    }
    shadow = std::numeric_limits<std::int64_t>::min() / 2;
    for (int x = std::min(w, hot.to + plan.reach) - 1; x >= hot.from; --x) {
      right_shadow[x] = shadow;
      shadow = std::max(shadow, std::int64_t{z[x]} << 8) - step;
    }
  };
  const HotStretch* hot = b.hot.data();
  const HotStretch* hot_end = hot + b.hot.size();
  const HotStretch* shaded = nullptr;
  int equal_from = 0, equal_to = 0;  // a run of one depth, met in a hot stretch
  for (std::size_t i = 0; i + 1 < b.runs.size(); ++i) {
    const int s = b.runs[i].s;
    if (s == 0) continue;  // a point linked to itself changes nothing
    const int half = s / 2;
    // Both ends inside the row.
    int x = std::max(b.runs[i].from, half);
    const int to = std::min(b.runs[i + 1].from, w - (s - half));
    while (x < to) {
      while (hot != hot_end && hot->to <= x)
        ++hot;
      if (hot == hot_end || hot->from > x) {
        const int clear_to = hot == hot_end ? to : std::min(to, hot->from);
        link_visible(x, clear_to, half, s);
        x = clear_to;
        continue;
      }
      if (shaded != hot) {
        shade(*hot);
        shaded = hot;
      }
      for (const int hot_to = std::min(to, hot->to); x < hot_to; ++x) {
        const std::int64_t here = std::int64_t{z[x]} << 8;
        if (std::max(left_shadow[x], right_shadow[x]) < here) {
          link_visible(x, x + 1, half, s);
          continue;
        }
        if (x >= equal_to && b.sight.holds(z[x])) {
          // The run of x's depth around it, as far as a test reaches.
          const std::uint16_t v = z[x];
          equal_from = x;
          for (const int end = std::max(0, x - plan.reach - 1);
               equal_from > end && z[equal_from - 1] == v;)
            --equal_from;
          equal_to = x + 1;
          for (const int end = std::min(w, x + plan.reach + 2); equal_to < end && z[equal_to] == v;)
            ++equal_to;
        }
        const int first = x < equal_to ? std::min(x - equal_from + 1, equal_to - x) : 1;
        if (b.sight.visible(plan, z, x, first)) {
          link_visible(x, x + 1, half, s);
        }
      }
    }
  }
  flush();
  fill_roots(max_right + 1, w);
}

// Links the row: each pixel points at a pixel of its chain to its left (same[x] < x), or at
// itself at the chain's start; except that pixels in the copy spans, where found, copy the
// pixel a shift to their left and are not written in same (write_spans does that).
void link_row(const Plan& plan, const std::uint16_t* z, RowBuffers& b) {
  if (plan.reach > 0 && find_runs(plan, z, b)) {
    link_row_by_runs(plan, z, b);
  } else {
    b.spans.clear();
    link_row_by_pixel(plan, z, b);
  }
}

// Tileable rows wrap around, which the ordered chains cannot express: a plain union-find instead.
int find_root(std::int32_t* parent, int x) {
  while (parent[x] != x) {
    parent[x] = parent[parent[x]];
    x = parent[x];
  }
  return x;
}

// Links a tileable row: every visible link, modulo the width. A flat row at a far-plane period
// that divides the width closes into one chain per column of the period; over a shape the
// chains come round shifted and, linked across the seam, would close into a few long chains (a
// few colours, repeating every few pixels). So the links inside the row are made first, then
// those across the seam, each kept while the row has more chains than the floor
// (tileable_chain_floor, or all the chains inside the row if fewer); the rest are dropped, as
// few as leave the floor's chains. They are taken in a spread order (a stride near 0.618 of
// their count), so that the chains they join lie apart rather than side by side, which would
// lengthen the runs of one colour.
void link_row_wrapping(const Plan& plan, const std::uint16_t* z, RowBuffers& b) {
  const int w = plan.working_width;
  std::int32_t* parent = b.same.data();
  for (int x = 0; x < w; ++x)
    parent[x] = x;
  // With hidden surfaces, the pixels whose view may be hidden: those within reach of a steep
  // step, the row's last and first pixels being neighbours too (see find_runs).
  std::uint8_t* hot = b.hot_marks.data();
  if (plan.settings->hidden_surface) {
    const int reach = plan.reach;
    if (reach == 0 || 2 * reach >= w) {
      std::memset(hot, 1, static_cast<std::size_t>(w));
    } else {
      std::memset(hot, 0, static_cast<std::size_t>(w));
      for (int x = 0; x < w; ++x) {
        if (std::abs(z[x] - z[x == 0 ? w - 1 : x - 1]) < plan.steep) continue;
        for (int k = x - reach; k < x + reach; ++k)
          hot[(k + w) % w] = 1;
      }
    }
  }
  int chains = w;
  // The smaller index as the root keeps the fresh colour at each chain's leftmost pixel.
  const auto unite = [&](int a, int c) {
    a = find_root(parent, a);
    c = find_root(parent, c);
    if (a == c) return;
    parent[std::max(a, c)] = std::min(a, c);
    --chains;
  };
  b.wraps.clear();
  for (int x = 0; x < w; ++x) {
    const auto [half, s] = plan.separation[z[x]];
    const int left = x - half;
    const int right = left + s;
    if (plan.settings->hidden_surface && hot[x] && !visible_exact(plan, z, x, true)) continue;
    if (left >= 0 && right < w)
      unite(left, right);
    else
      b.wraps.push_back({left < 0 ? left + w : left, right >= w ? right - w : right});
  }
  // Once the row is down to the floor, a link across the seam either closes a chain (nothing
  // to do) or is dropped.
  const int floor = std::min(chains, tileable_chain_floor(plan.far_separation));
  const auto n = static_cast<std::int64_t>(b.wraps.size());
  std::int64_t stride = std::max<std::int64_t>(1, std::llround(static_cast<double>(n) * 0.618034));
  while (n > 1 && std::gcd(stride, n) != 1)
    ++stride;
  for (std::int64_t i = 0, k = 0; i < n && chains > floor; ++i, k = (k + stride) % n)
    unite(b.wraps[static_cast<std::size_t>(k)][0], b.wraps[static_cast<std::size_t>(k)][1]);
  for (int x = 0; x < w; ++x)
    parent[x] = find_root(parent, x);
}

// The pattern row that fresh pixels after the first period take: the pattern moved fill_shift
// rows down, as a shift of the pattern itself moves it (so the two add).
const Rgb* fill_pattern_row(const Plan& plan, int y) {
  const PatternImage& p = plan.colours->pattern;
  const int row = ((y - plan.colours->fill_shift) % p.height + p.height) % p.height;
  return p.pixels.data() + static_cast<std::size_t>(row) * p.width;
}

// A mapped texture: the sums of each chain's non-background texture colours, then their means.
void blend_row(const Plan& plan, RowBuffers& b) {
  const int w = plan.working_width;
  const int n = plan.settings->oversample;
  const std::int32_t* same = b.same.data();
  std::int32_t* root = b.root.data();
  std::uint32_t* sums = b.sums.data();
  std::uint32_t* ids = b.ids.data();
  const Rgb* texture = b.texture_row;
  const std::uint32_t background = pack(plan.colours->background);
  std::fill(b.sums.begin(), b.sums.end(), 0u);
  for (int x = 0; x < w; ++x) {
    // Wrapping rows point at their roots already; ordered chains at an earlier member.
    root[x] = plan.settings->tileable || same[x] == x ? same[x] : root[same[x]];
    const Rgb c = texture[x / n];
    if (pack(c) == background) continue;
    std::uint32_t* sum = sums + 4 * static_cast<std::size_t>(root[x]);
    sum[0] += c.red, sum[1] += c.green, sum[2] += c.blue, sum[3] += 1;
  }
  for (int x = 0; x < w; ++x) {
    const std::uint32_t* sum = sums + 4 * static_cast<std::size_t>(root[x]);
    const std::uint32_t count = sum[3];
    ids[x] = count == 0 ? background
                        : pack(Rgb{static_cast<std::uint8_t>((sum[0] + count / 2) / count),
                                   static_cast<std::uint8_t>((sum[1] + count / 2) / count),
                                   static_cast<std::uint8_t>((sum[2] + count / 2) / count)});
  }
}

void colour_row(const Plan& plan, int y, RowBuffers& b) {
  const int w = plan.working_width;
  const std::int32_t* same = b.same.data();
  std::uint32_t* ids = b.ids.data();
  const StereogramSettings& settings = *plan.settings;
  const int begin = settings.x_begin * settings.oversample;
  if (begin > 0) {
    const auto copy = [&](int x, int a) { ids[x] = settings.mask ? 1 : ids[a]; };
    if (settings.mask) {
      colour_from(
          b, w, begin, [&](int x) { ids[x] = 0; }, copy);
    } else if (plan.colours->use_pattern) {
      const PatternImage& p = plan.colours->pattern;
      const Rgb* pattern_row = p.pixels.data() + static_cast<std::size_t>(y % p.height) * p.width;
      const Rgb* fill_row = fill_pattern_row(plan, y);
      const int n = settings.oversample;
      const int initial_end = begin + plan.far_separation;
      colour_from(
          b, w, begin,
          [&](int x) {
            const Rgb* row = x >= begin && x < initial_end ? pattern_row : fill_row;
            ids[x] = pack(row[(x / n) % p.width]);
          },
          copy);
    } else {
      RowRandom random(settings.seed, y);
      colour_from(
          b, w, begin, [&](int x) { ids[x] = plan.picker.pick(dot_bits(random, settings, y, x)); },
          copy);
    }
    return;
  }
  if (settings.mask) {
    for (int x = 0; x < w; ++x)
      ids[x] = same[x] == x ? 0 : 1;
    return;
  }
  if (plan.colours->use_pattern) {
    const PatternImage& p = plan.colours->pattern;
    const Rgb* pattern_row = p.pixels.data() + static_cast<std::size_t>(y % p.height) * p.width;
    const Rgb* fill_row = fill_pattern_row(plan, y);
    const int n = settings.oversample;
    const int initial_end = std::min(w, plan.far_separation);
    for (int x = 0; x < initial_end; ++x)
      ids[x] = same[x] == x ? pack(pattern_row[(x / n) % p.width]) : ids[same[x]];
    for (int x = initial_end; x < w; ++x)
      ids[x] = same[x] == x ? pack(fill_row[(x / n) % p.width]) : ids[same[x]];
    return;
  }
  RowRandom random(settings.seed, y);
  for (int x = 0; x < w; ++x) {
    ids[x] = same[x] == x ? plan.picker.pick(dot_bits(random, settings, y, x)) : ids[same[x]];
  }
}

// Hands the row's chains and their dots to the caller's recolouring.
void recolour_row(const Plan& plan, int y, RowBuffers& b) {
  const int w = plan.working_width;
  const std::int32_t* same = b.same.data();
  std::int32_t* root = b.root.data();
  for (int x = 0; x < w; ++x)
    root[x] = plan.settings->tileable || same[x] == x ? same[x] : root[same[x]];
  plan.colours->recolour->recolour(y, {b.root.data(), static_cast<std::size_t>(w)},
                                   {b.ids.data(), static_cast<std::size_t>(w)});
}

// Fills the span from the period before it, in blocks that double as they go.
template <typename T>
void copy_period(T* row, const CopySpan& span) {
  const int source = span.from - span.shift;
  for (int x = span.from; x < span.to;) {
    const int n = std::min(span.to - x, x - source);
    std::memcpy(row + x, row + source, static_cast<std::size_t>(n) * sizeof(T));
    x += n;
  }
}

// The common case in one pass: palette indices straight into the picture.
void colour_row_indexed(const Plan& plan, int y, RowBuffers& b, std::uint8_t* out) {
  const std::int32_t* same = b.same.data();
  if (plan.settings->x_begin > 0) {
    const bool mask = plan.settings->mask;
    RowRandom random(plan.settings->seed, y);
    colour_from(
        b, plan.width, plan.settings->x_begin,
        [&](int x) {
          out[x] = mask ? 0
                        : static_cast<std::uint8_t>(
                              plan.picker.pick(dot_bits(random, *plan.settings, y, x)));
        },
        [&](int x, int a) { out[x] = mask ? 1 : out[a]; });
    return;
  }
  if (plan.settings->mask) {
    for (int x = 0; x < plan.width; ++x)
      out[x] = same[x] == x ? 0 : 1;
    return;
  }
  RowRandom random(plan.settings->seed, y);
  const DotPicker::Parts picker = plan.picker.parts();
  const bool blocks = plan.settings->dot_size > 1;
  const auto colour = [&, same, out](int from, int to) {
    RowRandom r = random;
    for (int x = from; x < to; ++x) {
      if (same[x] != x) {
        out[x] = out[same[x]];
      } else {
        out[x] = static_cast<std::uint8_t>(
            picker.pick(blocks ? block_bits(*plan.settings, y, x) : r.next()));
      }
    }
    random = r;
  };
  int x = 0;
  for (const CopySpan& span : b.spans) {
    colour(x, span.from);
    copy_period(out, span);
    x = span.to;
  }
  colour(x, plan.width);
}

void write_row(const Plan& plan, const RowBuffers& b, std::uint8_t* out) {
  const std::uint32_t* ids = b.ids.data();
  const int n = plan.settings->oversample;
  const bool packed =
      (plan.colours->use_pattern || plan.colours->use_texture) && !plan.settings->mask;
  if (plan.indexed) {
    for (int x = 0; x < plan.width; ++x)
      out[x] = static_cast<std::uint8_t>(ids[x]);
  } else if (n == 1) {
    // Nothing to average.
    for (int x = 0; x < plan.width; ++x) {
      const Rgb c = packed ? unpack(ids[x]) : plan.palette[ids[x]];
      out[3 * x] = c.red;
      out[3 * x + 1] = c.green;
      out[3 * x + 2] = c.blue;
    }
  } else {
    for (int x = 0; x < plan.width; ++x) {
      int red = 0, green = 0, blue = 0;
      for (int k = 0; k < n; ++k) {
        const std::uint32_t id = ids[x * n + k];
        const Rgb c = packed ? unpack(id) : plan.palette[id];
        red += c.red, green += c.green, blue += c.blue;
      }
      out[3 * x] = static_cast<std::uint8_t>((red + n / 2) / n);
      out[3 * x + 1] = static_cast<std::uint8_t>((green + n / 2) / n);
      out[3 * x + 2] = static_cast<std::uint8_t>((blue + n / 2) / n);
    }
  }
}

// Two black squares one far-plane period apart on a white band.
void draw_guides(const Plan& plan, int y, std::uint8_t* out) {
  if (y < plan.band_top || y >= plan.band_bottom) return;
  const bool in_squares = y >= plan.square_top && y < plan.square_top + plan.guide_size;
  for (int x = 0; x < plan.width; ++x) {
    const bool black =
        in_squares && ((x >= plan.guide_left && x < plan.guide_left + plan.guide_size) ||
                       (x >= plan.guide_right && x < plan.guide_right + plan.guide_size));
    if (plan.indexed) {
      out[x] = black ? plan.guide_black : plan.guide_white;
    } else {
      const std::uint8_t v = black ? 0 : 255;
      out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = v;
    }
  }
}

// The separation table (see make_stereogram): separation_for's operations and its rounding (half
// away from zero), in a loop with no branch that the compiler can take several values a step:
// s + 2^52 holds the nearest whole number, ties to even, in its low bits; the rest, in
// [-0.5, 0.5], is exact and is 0.5 at a tie to round up (then its bits plus 2^53 start with 01).
void fill_separations(std::array<std::int32_t, 2>* table, double e, double mu) {
  for (int v = 0; v <= max_depth_value; ++v) {
    const double z = v * depth_scale;
    const double exact = (1 - mu * z) * e / (2 - mu * z);
    const double nearest = exact + 0x1p52;
    const double rest = exact - (nearest - 0x1p52);
    const std::uint64_t tie = std::bit_cast<std::uint64_t>(rest) + (std::uint64_t{1} << 53);
    const std::uint64_t sv =
        (std::bit_cast<std::uint64_t>(nearest) & 0xFFFFFFFFu) + ((tie >> 62) & ~(tie >> 63) & 1);
    // {s / 2, s} in memory order.
    const std::uint64_t entry = std::endian::native == std::endian::little ? (sv >> 1) | (sv << 32)
                                                                           : ((sv >> 1) << 32) | sv;
    std::memcpy(&table[v], &entry, sizeof entry);
  }
}

// Everything a row needs that is the same for all rows (see make_stereogram).
void make_plan(Plan& plan, int width, int height, const ColourChoice& colours,
               const StereogramSettings& settings) {
  plan.colours = &colours;
  plan.settings = &settings;
  plan.width = width;
  plan.height = height;
  plan.working_width = width * settings.oversample;
  plan.eye_separation = eye_separation_pixels(settings);
  plan.mu = settings.depth_fraction;
  plan.separation.resize(max_depth_value + 1);
  {
    // Indexed by the flipped value, so the flip is undone here.
    std::array<std::int32_t, 2>* table = plan.separation.data();
    fill_separations(table, plan.eye_separation, plan.mu);
    const auto entry = [&](int v) {
      std::uint64_t value;
      std::memcpy(&value, &table[v], sizeof value);
      return value;
    };
    plan.separation_breaks.push_back(0);
    constexpr int block = 64;
    for (int v = 1; v <= max_depth_value; v += block) {
      const int end = std::min(v + block, max_depth_value + 1);
      std::uint64_t changes = 0;
      for (int u = v; u < end; ++u)
        changes |= entry(u) ^ entry(u - 1);
      if (changes == 0) continue;
      for (int u = v; u < end; ++u) {
        if (table[u][1] != table[u - 1][1]) plan.separation_breaks.push_back(u);
      }
    }
    plan.separation_breaks.push_back(max_depth_value + 1);
    for (std::size_t k = 0; k + 1 < plan.separation_breaks.size(); ++k)
      plan.widest = std::max(plan.widest, table[plan.separation_breaks[k]][1]);
    plan.widest_half = plan.widest >> 1;
  }
  // Rounded down, and one less for the rounding of the product, so the quick test stays on the
  // safe side of the exact one (0 makes every pixel near a rise take the exact test).
  const double step = 2 * (2 - plan.mu) / (plan.mu * plan.eye_separation) * max_depth_value * 256;
  plan.shadow_step = step >= 2 ? static_cast<std::int64_t>(std::min(step, 2e9)) - 1 : 0;
  if (plan.shadow_step > 0) {
    // A shadow from y reaches x only if (z[y] - z[x]) x 256 >= |y - x| x shadow_step: then
    // some neighbours between them differ by steep or more, and |y - x| <= the largest
    // distance a full-depth shadow falls.
    plan.steep = static_cast<int>((plan.shadow_step + 255) / 256);
    plan.reach = static_cast<int>(std::int64_t{max_depth_value} * 256 / plan.shadow_step) + 1;
  }
  plan.far_separation = separation_for(0, plan.eye_separation, plan.mu, settings.cross_eyed);

  const PictureLayout layout = picture_layout(colours, settings);
  plan.indexed = layout.indexed;
  if (settings.mask) {
    plan.palette = {Rgb{0, 0, 0}, Rgb{255, 255, 255}};
  } else if (!colours.use_pattern && !colours.use_texture) {
    plan.palette = colours.dots.colours;
    plan.picker = DotPicker(colours.dots);
  }
  plan.guides = settings.guides != GuidePlace::none && !settings.mask;
  if (plan.guides) {
    if (plan.indexed) {
      std::vector<Rgb> palette = plan.palette;
      plan.guide_black = index_of(palette, Rgb{0, 0, 0});
      plan.guide_white = index_of(palette, Rgb{255, 255, 255});
    }
    plan.guide_size = guide_size(settings);
    const int band = 2 * plan.guide_size;
    plan.band_top = settings.guides == GuidePlace::top ? 0 : std::max(0, height - band);
    plan.band_bottom = std::min(height, plan.band_top + band);
    plan.square_top = plan.band_top + plan.guide_size / 2;
    const double period = far_period(settings);
    const double centre = width / 2.0;
    plan.guide_left = static_cast<int>(std::lround(centre - period / 2 - plan.guide_size / 2.0));
    plan.guide_right = static_cast<int>(std::lround(centre + period / 2 - plan.guide_size / 2.0));
  }
  const PatternImage& texture = colours.texture;
  if (colours.use_texture && !settings.mask && texture.width != width) {
    plan.texture_columns.resize(static_cast<std::size_t>(width));
    for (int x = 0; x < width; ++x)
      plan.texture_columns[x] = stretched_source(x, texture.width, width);
  }
}

// One worker's rows, reused from row to row.
class RowMaker {
 public:
  explicit RowMaker(const Plan& plan) : plan_(plan) {
    const StereogramSettings& settings = *plan.settings;
    const auto w = static_cast<std::size_t>(plan.working_width);
    b_.z.resize(w);
    b_.same.resize(w);
    b_.ids.resize(w);
    b_.right_shadow.resize(w);
    b_.left_shadow.resize(w);
    b_.root_row.resize(w);
    if (settings.tileable) b_.hot_marks.resize(w);
    texture_ = plan.colours->use_texture && !settings.mask;
    recolour_ = plan.colours->recolour != nullptr && !settings.mask && !plan.colours->use_pattern &&
                !texture_;
    if (settings.x_begin > 0 || texture_ || recolour_) {
      b_.root.resize(w);
      b_.anchor.resize(w);
    }
    if (texture_) b_.sums.resize(4 * w);
    if (!plan.texture_columns.empty()) b_.stretched.resize(static_cast<std::size_t>(plan.width));
  }

  // Picture row y from its depth row (plan.width values) into out; previous is the depth row
  // above it when this maker made that row last, else null.
  void make(int y, const std::uint16_t* row, const std::uint16_t* previous, std::uint8_t* out) {
    const Plan& plan = plan_;
    const StereogramSettings& settings = *plan.settings;
    // A row of the same depth as the one just linked has the same links (the colouring reads
    // but never changes them).
    const bool relink =
        previous == nullptr ||
        std::memcmp(previous, row, static_cast<std::size_t>(plan.width) * sizeof *row) != 0;
    if (relink && settings.tileable) {
      link_row_wrapping(plan, fill_depth_row(plan, row, b_.z), b_);
    } else if (relink) {
      link_row(plan, fill_depth_row(plan, row, b_.z), b_);
      // Only random dots from the row's start colour by the spans themselves.
      if (recolour_ || !(plan.indexed && !settings.mask && settings.x_begin == 0)) write_spans(b_);
    }
    if (plan.indexed && !recolour_) {
      colour_row_indexed(plan, y, b_, out);
    } else {
      if (texture_) {
        const PatternImage& t = plan.colours->texture;
        const int source = stretched_source(y, t.height, plan.height);
        const Rgb* texture = t.pixels.data() + static_cast<std::size_t>(source) * t.width;
        if (!plan.texture_columns.empty()) {
          for (int x = 0; x < plan.width; ++x)
            b_.stretched[x] = texture[plan.texture_columns[x]];
          texture = b_.stretched.data();
        }
        b_.texture_row = texture;
        blend_row(plan, b_);
      } else {
        colour_row(plan, y, b_);
        if (recolour_) recolour_row(plan, y, b_);
      }
      write_row(plan, b_, out);
    }
    if (plan.guides) draw_guides(plan, y, out);
  }

 private:
  const Plan& plan_;
  RowBuffers b_;
  bool texture_ = false;
  bool recolour_ = false;
};

}  // namespace

int tileable_chain_floor(int far_separation) {
  return (3 * far_separation + 3) / 4;
}

StereogramSettings fit_tileable_period(const StereogramSettings& settings, int width) {
  const auto row = std::int64_t{width} * settings.oversample;
  const int e = eye_separation_pixels(settings);
  const int period = separation_for(0, e, settings.depth_fraction, settings.cross_eyed);
  if (!settings.tileable || row < 3 || period < 1 || row % period == 0) return settings;
  // The nearest divisor of the row in [2, row), the larger of two as near.
  std::int64_t best = 0;
  for (std::int64_t d = 1; d * d <= row; ++d) {
    if (row % d != 0) continue;
    for (const std::int64_t c : {d, row / d}) {
      if (c < 2 || c >= row) continue;
      const std::int64_t distance = std::abs(c - period), best_distance = std::abs(best - period);
      if (best == 0 || distance < best_distance || (distance == best_distance && c > best))
        best = c;
    }
  }
  if (best == 0) return settings;
  // The eye separation whose far plane gets that period: the far plane's separation grows by at
  // most half a pixel a pixel of eye separation, so one lies near best / ratio.
  const double ratio = static_cast<double>(period) / e;
  const auto guess = static_cast<std::int64_t>(std::llround(static_cast<double>(best) / ratio));
  for (std::int64_t step = 0; step <= 4; ++step) {
    for (const std::int64_t candidate : {guess - step, guess + step}) {
      if (candidate < 1 || candidate > std::numeric_limits<int>::max()) continue;
      if (separation_for(0, static_cast<int>(candidate), settings.depth_fraction,
                         settings.cross_eyed) != best)
        continue;
      StereogramSettings fitted = settings;
      fitted.eye_separation_inches =
          static_cast<double>(candidate) / (settings.dpi * settings.oversample);
      if (eye_separation_pixels(fitted) == candidate) return fitted;
    }
  }
  return settings;
}

int eye_separation_pixels(const StereogramSettings& settings) {
  return static_cast<int>(
      std::lround(settings.eye_separation_inches * settings.dpi * settings.oversample));
}

int separation_for(std::uint16_t depth_value, int eye_separation, double depth_fraction,
                   bool cross_eyed) {
  const double z = (cross_eyed ? max_depth_value - depth_value : depth_value) * depth_scale;
  const double s = (1 - depth_fraction * z) * eye_separation / (2 - depth_fraction * z);
  if (!(s >= 0 && s < 0x1p52)) return static_cast<int>(std::lround(s));
  // std::lround, inline (the table of all 65536 depths calls this): s - whole is exact here.
  const auto whole = static_cast<std::int64_t>(s);
  return static_cast<int>(whole + (s - static_cast<double>(whole) >= 0.5 ? 1 : 0));
}

double far_period(const StereogramSettings& settings) {
  return static_cast<double>(separation_for(0, eye_separation_pixels(settings),
                                            settings.depth_fraction, settings.cross_eyed)) /
         settings.oversample;
}

int guide_size(const StereogramSettings& settings) {
  if (settings.guide_size > 0) return settings.guide_size;
  return std::max(3, static_cast<int>(std::lround(0.2 * settings.dpi)));
}

int guide_band_height(const StereogramSettings& settings) {
  return 2 * guide_size(settings);
}

PictureLayout picture_layout(const ColourChoice& colours, const StereogramSettings& settings) {
  PictureLayout layout;
  layout.indexed =
      settings.oversample == 1 && (settings.mask || (!colours.use_pattern && !colours.use_texture));
  if (!layout.indexed) return layout;
  layout.palette =
      settings.mask ? std::vector<Rgb>{Rgb{0, 0, 0}, Rgb{255, 255, 255}} : colours.dots.colours;
  if (settings.guides != GuidePlace::none && !settings.mask) {
    index_of(layout.palette, Rgb{0, 0, 0});
    index_of(layout.palette, Rgb{255, 255, 255});
  }
  return layout;
}

std::size_t row_maker_bytes(int width, const ColourChoice& colours,
                            const StereogramSettings& settings) {
  // z, same, ids, both shadows and root_row; the wrapping marks; roots and anchors; texture sums.
  std::size_t per = 2 + 4 + 4 + 8 + 8 + 4;
  const bool texture = colours.use_texture && !settings.mask;
  const bool recolour =
      colours.recolour != nullptr && !settings.mask && !colours.use_pattern && !texture;
  if (settings.tileable) per += 1;
  if (settings.x_begin > 0 || texture || recolour) per += 8;
  if (texture) per += 16;
  return per * static_cast<std::size_t>(width) * static_cast<std::size_t>(settings.oversample) +
         (texture ? 3 * static_cast<std::size_t>(width) : 0);
}

int stretched_source(int i, int from, int to) {
  return static_cast<int>((2 * std::int64_t{i} + 1) * from / (2 * std::int64_t{to}));
}

bool stream_stereogram(int width, int height, DepthRows& depth, const ColourChoice& colours,
                       const StereogramSettings& settings, int band_rows, int in_flight,
                       PictureBands& out) {
  // Tileable rows close on themselves only at a far-plane period that divides the row.
  const StereogramSettings fitted = fit_tileable_period(settings, width);
  Plan plan;
  make_plan(plan, width, height, colours, fitted);
  const auto row_values = static_cast<std::size_t>(width);
  const std::size_t row_bytes = row_values * (plan.indexed ? 1 : 3);
  const int bands = (height + band_rows - 1) / band_rows;
  in_flight = std::clamp(in_flight, 1, bands);
  const int threads = std::clamp(settings.threads, 1, bands);
  const auto rows_of = [&](int band) { return std::min(band_rows, height - band * band_rows); };

  // The depth rows of the bands in flight, band b in slot b % in_flight. The calling thread reads
  // them in order and writes the finished bands in order; the workers (and the calling thread,
  // when it has nothing else to do) make and encode the bands between. Rows read in two parts
  // are held as their input and turned into depth by the workers.
  // Rows held whole are read in place.
  const bool held = depth.held_row(0) != nullptr;
  const std::size_t raw_bytes = held ? 0 : depth.raw_bytes();
  // Rows whose input any thread can take at once are read by the thread that makes the band, a
  // few at a time into a buffer of its own: they need no slots.
  const bool read_at = raw_bytes > 0 && depth.raw_at();
  const std::size_t slot_row =
      held || read_at ? 0 : (raw_bytes > 0 ? raw_bytes : row_values * sizeof(std::uint16_t));
  const std::size_t slot_bytes = static_cast<std::size_t>(in_flight) * band_rows * slot_row;
  // Not cleared: a slot is written whole before it is read.
  UnclearedVector<std::uint8_t> slots(slot_bytes);
  std::vector<char> done(static_cast<std::size_t>(in_flight), 0);
  std::mutex mutex;
  // Workers wait for bands to make; the calling thread for the next band to write (or for room
  // to read into, which the same band's writing makes).
  std::condition_variable band_read, band_done;
  int read = 0;     // bands whose depth rows are in their slots
  int taken = 0;    // bands a thread has begun to make
  int written = 0;  // bands written out
  bool stop = false;
  bool refused = false;

  // Each thread's band of pixels, two rows of depth values (for rows read in two parts) and the
  // input of the rows it reads itself (about 64 KiB of them): kept from band to band, so that
  // a thread's memory is fresh once, on its first band, and stays in its cache after that. All
  // in one block, as a large block is mapped on huge pages, which fault in at once.
  const std::size_t band_pixels = static_cast<std::size_t>(band_rows) * row_bytes;
  const std::size_t value_bytes = raw_bytes > 0 ? 2 * row_values * sizeof(std::uint16_t) : 0;
  const int chunk_rows =
      read_at ? std::clamp(static_cast<int>((std::size_t{64} << 10) / raw_bytes), 1, band_rows) : 0;
  const std::size_t chunk_bytes = static_cast<std::size_t>(chunk_rows) * raw_bytes;
  const std::size_t values_at = (band_pixels + 63) / 64 * 64;  // aligned for the values
  const std::size_t scratch_bytes = (values_at + value_bytes + chunk_bytes + 63) / 64 * 64;
  // A block of a megabyte or more is asked for as 4 MiB, the least the program maps on huge pages:
  // what is used of it faults in 2 MiB at a time, not 4 KiB.
  const std::size_t scratch_total = scratch_bytes * static_cast<std::size_t>(threads);
  UnclearedVector<std::uint8_t> scratch(scratch_total >= (std::size_t{1} << 20)
                                            ? std::max(scratch_total, std::size_t{4} << 20)
                                            : scratch_total);

  // Makes the next band that is ready, if any (the lock held on entry and on return).
  const auto make_one = [&](std::unique_lock<std::mutex>& lock, RowMaker& maker, int worker,
                            std::uint8_t* pixels) {
    const int band = taken++;
    lock.unlock();
    const std::uint8_t* slot =
        slots.data() + static_cast<std::size_t>(band % in_flight) * band_rows * slot_row;
    auto* values = reinterpret_cast<std::uint16_t*>(pixels + values_at);
    std::uint8_t* chunk = pixels + values_at + value_bytes;
    const int first = band * band_rows;
    const int count = rows_of(band);
    for (int r = 0; r < count; ++r) {
      const std::uint16_t* row;
      const std::uint16_t* previous = nullptr;
      if (held) {
        row = depth.held_row(first + r);
        if (r > 0) previous = depth.held_row(first + r - 1);
      } else if (raw_bytes > 0) {
        if (read_at && r % chunk_rows == 0)
          depth.raw_rows_at(first + r, std::min(chunk_rows, count - r), chunk);
        const std::uint8_t* raw =
            read_at ? chunk + (r % chunk_rows) * raw_bytes : slot + r * raw_bytes;
        std::uint16_t* into = values + (r & 1) * row_values;
        depth.values_of(raw, into);
        row = into;
        if (r > 0) previous = values + ((r - 1) & 1) * row_values;
      } else {
        row = reinterpret_cast<const std::uint16_t*>(slot) + r * row_values;
        if (r > 0) previous = row - row_values;
      }
      maker.make(first + r, row, previous, pixels + r * row_bytes);
    }
    out.encode(band, worker, std::span<const std::uint8_t>(pixels, count * row_bytes));
    lock.lock();
    done[band % in_flight] = 1;
    if (band == written) band_done.notify_one();
  };
  const auto stop_all = [&] {
    stop = true;
    band_read.notify_all();
    band_done.notify_all();
  };
  const auto on_failure = [&] {
    const std::lock_guard lock(mutex);
    stop_all();
  };

  // The first bands are read before the work is shared out, while the other threads start.
  const auto read_band = [&](int band) {
    std::uint8_t* slot =
        slots.data() + static_cast<std::size_t>(band % in_flight) * band_rows * slot_row;
    if (read_at) {
      // Read by the band's maker.
    } else if (raw_bytes > 0) {
      depth.next_raw(rows_of(band), slot);
    } else if (!held) {
      for (int r = 0; r < rows_of(band); ++r)
        depth.next(reinterpret_cast<std::uint16_t*>(slot) + r * row_values);
    }
  };
  for (; read < std::min(in_flight, threads); ++read)
    read_band(read);

  run_on_threads(threads, [&](int worker) {
    try {
      RowMaker maker(plan);
      std::uint8_t* const own = scratch.data() + scratch_bytes * static_cast<std::size_t>(worker);
      std::unique_lock lock(mutex);
      if (worker != 0) {
        for (;;) {
          band_read.wait(lock, [&] { return stop || taken < read || taken == bands; });
          if (stop || taken == bands) return;
          make_one(lock, maker, worker, own);
        }
      }
      while (written < bands && !stop) {
        if (read < bands && read < written + in_flight) {
          const int band = read;
          lock.unlock();
          read_band(band);
          lock.lock();
          ++read;
          band_read.notify_one();
        } else if (done[written % in_flight]) {
          done[written % in_flight] = 0;
          lock.unlock();
          const bool ok = out.write_next();
          lock.lock();
          if (!ok) {
            refused = true;
            stop_all();
            return;
          }
          ++written;
        } else if (taken < read) {
          make_one(lock, maker, worker, own);
        } else {
          band_done.wait(lock, [&] { return stop || done[written % in_flight]; });
        }
      }
      stop_all();
    } catch (...) {
      on_failure();
      throw;
    }
  });
  return !refused;
}

StereogramImage make_stereogram(const DepthField& depth, const ColourChoice& colours,
                                const StereogramSettings& settings) {
  if (settings.tileable) {
    // Tileable rows close on themselves only at a far-plane period that divides the row.
    const StereogramSettings fitted = fit_tileable_period(settings, depth.width);
    if (eye_separation_pixels(fitted) != eye_separation_pixels(settings))
      return make_stereogram(depth, colours, fitted);
  }
  StereogramImage image;
  image.width = depth.width;
  image.height = depth.height;
  const PictureLayout layout = picture_layout(colours, settings);
  image.indexed = layout.indexed;
  image.palette = layout.palette;
  const std::size_t row_bytes = static_cast<std::size_t>(image.width) * (image.indexed ? 1 : 3);
  // Not cleared: every row is written whole.
  image.pixels.resize(row_bytes * image.height);

  // Enough bands to share among the threads, few enough that handing them out costs nothing.
  const int band_rows = std::clamp(depth.height / (8 * std::max(1, settings.threads)), 4, 256);
  FieldRows rows(depth);
  struct ImageBands final : PictureBands {
    StereogramImage& image;
    std::size_t band_bytes;
    ImageBands(StereogramImage& i, std::size_t b) : image(i), band_bytes(b) {}
    void encode(int band, int, std::span<const std::uint8_t> pixels) override {
      std::copy(pixels.begin(), pixels.end(), image.pixels.data() + band * band_bytes);
    }
    bool write_next() override { return true; }
  } bands(image, row_bytes * band_rows);
  stream_stereogram(depth.width, depth.height, rows, colours, settings, band_rows,
                    4 * std::max(1, settings.threads), bands);
  return image;
}

}  // namespace rdot
