#include "autostereogram/stereogram.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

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
  }
  std::uint32_t pick(std::uint64_t random) const {
    const std::uint64_t u = random >> 32;
    if (uniform_) return static_cast<std::uint32_t>((u * count_) >> 32);
    std::uint32_t i = 0;
    while (i < limits_.size() && u >= limits_[i])
      ++i;
    return i;
  }

 private:
  std::uint32_t count_;
  bool uniform_ = true;
  std::vector<std::uint64_t>
      limits_;  // cumulative probability x 2^32 below each colour but the last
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
inline std::uint64_t dot_bits(RowRandom& random, const StereogramSettings& settings, int y, int x) {
  const int size = settings.dot_size;
  if (size <= 1) return random.next();
  const auto block_x = static_cast<std::uint64_t>(x / settings.oversample / size);
  const auto block_y = static_cast<std::uint64_t>(y / size);
  return mix64(mix64(settings.seed ^ 0xD1B54A32D192ED03ull) ^ mix64((block_y << 32) ^ block_x));
}

// Everything a row needs that is the same for all rows.
struct Plan {
  const DepthField* depth;
  const ColourChoice* colours;
  const StereogramSettings* settings;
  int width;          // output
  int working_width;  // width x oversample
  int eye_separation;
  double mu;
  // By depth value after the cross-eyed flip: s / 2 and s, so the row loop needs no division.
  std::vector<std::array<std::int32_t, 2>> separation;
  std::int64_t shadow_step = 0;  // smallest rise of a line of sight per pixel, depth units x 256
  int widest = 0;                // the largest separation and its half
  int widest_half = 0;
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
};

// Per-thread rows, reused from row to row.
struct RowBuffers {
  std::vector<std::uint16_t> z;
  std::vector<std::int32_t> same;
  std::vector<std::uint32_t> ids;
  std::vector<std::int64_t> right_shadow;
  std::vector<std::int32_t> root, anchor;  // with x_begin or a texture only
  std::vector<std::uint32_t> sums;         // with a texture: red, green, blue, count per chain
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
const std::uint16_t* fill_depth_row(const Plan& plan, int y, std::vector<std::uint16_t>& z) {
  const DepthField& depth = *plan.depth;
  const std::uint16_t* row = depth.values.data() + static_cast<std::size_t>(y) * depth.width;
  const int n = plan.settings->oversample;
  const bool flip = plan.settings->cross_eyed;
  if (n == 1) {
    if (!flip) return row;
    for (int x = 0; x < plan.width; ++x)
      z[x] = static_cast<std::uint16_t>(max_depth_value - row[x]);
    return z.data();
  }
  for (int x = 0; x < plan.working_width; ++x) {
    // Working pixel x covers output position (x + 0.5) / n - 0.5, in output pixel centres.
    const int twice = 2 * x + 1 - n;  // that position x 2n
    int first = twice >= 0 ? twice / (2 * n) : -1;
    int weight = twice - first * 2 * n;  // / 2n
    int second = first + 1;
    if (first < 0) first = 0, weight = 0;
    if (second >= plan.width) second = plan.width - 1;
    const int value = (row[first] * (2 * n - weight) + row[second] * weight + n) / (2 * n);
    z[x] = static_cast<std::uint16_t>(flip ? max_depth_value - value : value);
  }
  return z.data();
}

// The hidden-surface test of the method, exactly: the lines of sight from x to both eyes rise by
// 2 (2 - mu z) / (mu E) per pixel; a point on either line at least as near hides the view.
bool visible_exact(const Plan& plan, const std::uint16_t* z, int x, bool wrap) {
  const int w = plan.working_width;
  const double mu = plan.mu;
  const double e = plan.eye_separation;
  const double zx = z[x] * depth_scale;
  for (int t = 1;; ++t) {
    const double zt = zx + 2 * (2 - mu * zx) * t / (mu * e);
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
  const auto link = [&](int x) {
    const auto [half, s] = plan.separation[z[x]];
    const int left = x - half;
    const int right = left + s;
    if constexpr (hidden) {
      const std::int64_t here = std::int64_t{z[x]} << 8;
      const std::int64_t shadow_here = left_shadow;
      left_shadow = std::max(left_shadow, here) - step;
      if constexpr (edges) {
        if (left < 0 || right >= w) return;
      }
      if (std::max(shadow_here, right_shadow[x]) >= here && !visible_exact(plan, z, x, false)) {
        return;
      }
    } else if constexpr (edges) {
      if (left < 0 || right >= w) return;
    }
    join(same, left, right);
  };
  // In order, four a step.
  int x = from;
  for (; x + 4 <= to; x += 4) {
    link(x);
    link(x + 1);
    link(x + 2);
    link(x + 3);
  }
  for (; x < to; ++x)
    link(x);
}

// Links the row: same[x] <= x, chains kept in order, as in the method's own scheme.
void link_row(const Plan& plan, const std::uint16_t* z, RowBuffers& b) {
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

// Tileable rows wrap around, which the ordered chains cannot express: a plain union-find instead.
int find_root(std::int32_t* parent, int x) {
  while (parent[x] != x) {
    parent[x] = parent[parent[x]];
    x = parent[x];
  }
  return x;
}

void link_row_wrapping(const Plan& plan, const std::uint16_t* z, RowBuffers& b) {
  const int w = plan.working_width;
  std::int32_t* parent = b.same.data();
  for (int x = 0; x < w; ++x)
    parent[x] = x;
  for (int x = 0; x < w; ++x) {
    const auto [half, s] = plan.separation[z[x]];
    const int left = (((x - half) % w) + w) % w;
    const int right = (left + s) % w;
    if (plan.settings->hidden_surface && !visible_exact(plan, z, x, true)) continue;
    const int a = find_root(parent, left);
    const int c = find_root(parent, right);
    // The smaller index as the root keeps the fresh colour at each chain's leftmost pixel.
    if (a < c)
      parent[c] = a;
    else if (c < a)
      parent[a] = c;
  }
  for (int x = 0; x < w; ++x)
    parent[x] = find_root(parent, x);
}

// The pattern row that fresh pixels after the first period take.
const Rgb* fill_pattern_row(const Plan& plan, int y) {
  const PatternImage& p = plan.colours->pattern;
  const int row = ((y + plan.colours->fill_shift) % p.height + p.height) % p.height;
  return p.pixels.data() + static_cast<std::size_t>(row) * p.width;
}

// A mapped texture: the sums of each chain's non-background texture colours, then their means.
void blend_row(const Plan& plan, int y, RowBuffers& b) {
  const int w = plan.working_width;
  const int n = plan.settings->oversample;
  const std::int32_t* same = b.same.data();
  std::int32_t* root = b.root.data();
  std::uint32_t* sums = b.sums.data();
  std::uint32_t* ids = b.ids.data();
  const PatternImage& t = plan.colours->texture;
  const Rgb* texture = t.pixels.data() + static_cast<std::size_t>(y) * t.width;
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

// The common case in one pass: palette indices straight into the picture.
void colour_row_indexed(const Plan& plan, int y, RowBuffers& b, StereogramImage& image) {
  const std::int32_t* same = b.same.data();
  std::uint8_t* out = image.pixels.data() + static_cast<std::size_t>(y) * plan.width;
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
  const auto colour = [&](int x) {
    out[x] =
        same[x] == x
            ? static_cast<std::uint8_t>(plan.picker.pick(dot_bits(random, *plan.settings, y, x)))
            : out[same[x]];
  };
  // In order, four a step (each may copy the one before it).
  int x = 0;
  for (; x + 4 <= plan.width; x += 4) {
    colour(x);
    colour(x + 1);
    colour(x + 2);
    colour(x + 3);
  }
  for (; x < plan.width; ++x)
    colour(x);
}

void write_row(const Plan& plan, int y, const RowBuffers& b, StereogramImage& image) {
  const std::uint32_t* ids = b.ids.data();
  const int n = plan.settings->oversample;
  const bool packed =
      (plan.colours->use_pattern || plan.colours->use_texture) && !plan.settings->mask;
  if (plan.indexed) {
    std::uint8_t* out = image.pixels.data() + static_cast<std::size_t>(y) * plan.width;
    for (int x = 0; x < plan.width; ++x)
      out[x] = static_cast<std::uint8_t>(ids[x]);
  } else {
    std::uint8_t* out = image.pixels.data() + static_cast<std::size_t>(y) * plan.width * 3;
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
void draw_guides(const Plan& plan, int y, StereogramImage& image) {
  if (y < plan.band_top || y >= plan.band_bottom) return;
  const bool in_squares = y >= plan.square_top && y < plan.square_top + plan.guide_size;
  for (int x = 0; x < plan.width; ++x) {
    const bool black =
        in_squares && ((x >= plan.guide_left && x < plan.guide_left + plan.guide_size) ||
                       (x >= plan.guide_right && x < plan.guide_right + plan.guide_size));
    const std::size_t at = static_cast<std::size_t>(y) * plan.width + x;
    if (plan.indexed) {
      image.pixels[at] = black ? plan.guide_black : plan.guide_white;
    } else {
      const std::uint8_t v = black ? 0 : 255;
      image.pixels[3 * at] = image.pixels[3 * at + 1] = image.pixels[3 * at + 2] = v;
    }
  }
}

}  // namespace

int eye_separation_pixels(const StereogramSettings& settings) {
  return static_cast<int>(
      std::lround(settings.eye_separation_inches * settings.dpi * settings.oversample));
}

int separation_for(std::uint16_t depth_value, int eye_separation, double depth_fraction,
                   bool cross_eyed) {
  const double z = (cross_eyed ? max_depth_value - depth_value : depth_value) * depth_scale;
  return static_cast<int>(
      std::lround((1 - depth_fraction * z) * eye_separation / (2 - depth_fraction * z)));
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

StereogramImage make_stereogram(const DepthField& depth, const ColourChoice& colours,
                                const StereogramSettings& settings) {
  Plan plan;
  plan.depth = &depth;
  plan.colours = &colours;
  plan.settings = &settings;
  plan.width = depth.width;
  plan.working_width = depth.width * settings.oversample;
  plan.eye_separation = eye_separation_pixels(settings);
  plan.mu = settings.depth_fraction;
  plan.separation.resize(max_depth_value + 1);
  for (int v = 0; v <= max_depth_value; ++v) {
    // Indexed by the flipped value, so the flip is undone here.
    const int sv =
        separation_for(static_cast<std::uint16_t>(v), plan.eye_separation, plan.mu, false);
    plan.separation[v] = {sv / 2, sv};
  }
  // Rounded down, and one less for the rounding of the product, so the quick test stays on the
  // safe side of the exact one (0 makes every pixel near a rise take the exact test).
  const double step = 2 * (2 - plan.mu) / (plan.mu * plan.eye_separation) * max_depth_value * 256;
  plan.shadow_step = step >= 2 ? static_cast<std::int64_t>(std::min(step, 2e9)) - 1 : 0;
  plan.far_separation = separation_for(0, plan.eye_separation, plan.mu, settings.cross_eyed);
  for (const auto& [half, sv] : plan.separation) {
    plan.widest = std::max(plan.widest, sv);
    plan.widest_half = std::max(plan.widest_half, half);
  }

  StereogramImage image;
  image.width = depth.width;
  image.height = depth.height;
  if (settings.mask) {
    plan.palette = {Rgb{0, 0, 0}, Rgb{255, 255, 255}};
  } else if (!colours.use_pattern && !colours.use_texture) {
    plan.palette = colours.dots.colours;
    plan.picker = DotPicker(colours.dots);
  }
  plan.indexed =
      settings.oversample == 1 && (settings.mask || (!colours.use_pattern && !colours.use_texture));
  const bool guides = settings.guides != GuidePlace::none && !settings.mask;
  image.indexed = plan.indexed;
  if (plan.indexed) {
    image.palette = plan.palette;
    if (guides) {
      plan.guide_black = index_of(image.palette, Rgb{0, 0, 0});
      plan.guide_white = index_of(image.palette, Rgb{255, 255, 255});
    }
  }
  if (guides) {
    plan.guide_size = guide_size(settings);
    const int band = 2 * plan.guide_size;
    plan.band_top = settings.guides == GuidePlace::top ? 0 : std::max(0, image.height - band);
    plan.band_bottom = std::min(image.height, plan.band_top + band);
    plan.square_top = plan.band_top + plan.guide_size / 2;
    const double period = far_period(settings);
    const double centre = image.width / 2.0;
    plan.guide_left = static_cast<int>(std::lround(centre - period / 2 - plan.guide_size / 2.0));
    plan.guide_right = static_cast<int>(std::lround(centre + period / 2 - plan.guide_size / 2.0));
  }
  image.pixels.resize(static_cast<std::size_t>(image.width) * image.height *
                      (plan.indexed ? 1 : 3));

  std::atomic<int> next_row{0};
  constexpr int rows_per_take = 4;
  const auto worker = [&] {
    RowBuffers b;
    b.z.resize(plan.working_width);
    b.same.resize(plan.working_width);
    b.ids.resize(plan.working_width);
    b.right_shadow.resize(plan.working_width);
    const bool texture = colours.use_texture && !settings.mask;
    if (settings.x_begin > 0 || texture) {
      b.root.resize(plan.working_width);
      b.anchor.resize(plan.working_width);
    }
    if (texture) b.sums.resize(4 * static_cast<std::size_t>(plan.working_width));
    for (;;) {
      const int first = next_row.fetch_add(rows_per_take);
      if (first >= image.height) return;
      for (int y = first; y < std::min(first + rows_per_take, image.height); ++y) {
        const std::uint16_t* z = fill_depth_row(plan, y, b.z);
        if (settings.tileable)
          link_row_wrapping(plan, z, b);
        else
          link_row(plan, z, b);
        if (plan.indexed) {
          colour_row_indexed(plan, y, b, image);
        } else {
          if (texture)
            blend_row(plan, y, b);
          else
            colour_row(plan, y, b);
          write_row(plan, y, b, image);
        }
        if (guides) draw_guides(plan, y, image);
      }
    }
  };
  const int threads = std::clamp(settings.threads, 1, std::max(1, image.height / rows_per_take));
  std::vector<std::thread> pool;
  for (int i = 1; i < threads; ++i)
    pool.emplace_back(worker);
  worker();
  for (std::thread& t : pool)
    t.join();
  return image;
}

}  // namespace rdot
