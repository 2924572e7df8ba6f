// The engine's pictures checked against the method's geometry by a small checker of their own:
// the separation and the hidden-surface test are written out again here from the formulas, not
// taken from the engine.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <numbers>
#include <random>
#include <set>
#include <vector>

#include "sirds/stereogram.h"

namespace rdot {
namespace {

DepthField field_of(int width, int height, std::uint16_t value = 0) {
  DepthField f;
  f.width = width;
  f.height = height;
  f.values.assign(static_cast<std::size_t>(width) * height, value);
  return f;
}

DepthField random_field(int width, int height, unsigned seed) {
  DepthField f = field_of(width, height);
  std::mt19937 random(seed);
  for (auto& v : f.values)
    v = static_cast<std::uint16_t>(random() & 0xFFFF);
  return f;
}

// Smooth hills and steps: a sphere over the plane and a raised plate beside it.
DepthField shaped_field(int width, int height) {
  DepthField f = field_of(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double dx = x - width * 0.35, dy = y - height * 0.5, r = height * 0.4;
      double z = dx * dx + dy * dy < r * r ? std::sqrt(1 - (dx * dx + dy * dy) / (r * r)) : 0;
      if (x > width * 0.7 && x < width * 0.9) z = 0.6;
      f.values[static_cast<std::size_t>(y) * width + x] =
          static_cast<std::uint16_t>(std::lround(z * 65535));
    }
  }
  return f;
}

StereogramSettings plain(int threads = 1) {
  StereogramSettings s;
  s.dpi = 40;  // E = 100 pixels
  s.guides = GuidePlace::none;
  s.seed = 12345;
  s.threads = threads;
  return s;
}

// The checker: which pixels the method links, from the formulas alone.
struct Link {
  int left;
  int right;
  bool visible;
};

Link link_of(const DepthField& f, int x, int y, const StereogramSettings& s, bool wrap = false) {
  const int w = f.width;
  const double e = std::round(s.eye_separation_inches * s.dpi);
  const double mu = s.depth_fraction;
  const auto z_at = [&](int px) {
    const double z = f.at(px, y) / 65535.0;
    return s.cross_eyed ? 1 - z : z;
  };
  const double z = z_at(x);
  const int sep = static_cast<int>(std::round((1 - mu * z) * e / (2 - mu * z)));
  const int left = x - sep / 2;
  const int right = left + sep;
  bool visible = true;
  if (s.hidden_surface) {
    for (int t = 1;; ++t) {
      const double zt = z + 2 * (2 - mu * z) * t / (mu * e);
      int a = x - t, b = x + t;
      if (wrap) {
        a = (a + w) % w;
        b %= w;
      } else if (a < 0 || b >= w) {
        break;
      }
      if (z_at(a) >= zt || z_at(b) >= zt) {
        visible = false;
        break;
      }
      if (zt >= 1) break;
    }
  }
  return {left, right, visible};
}

std::uint32_t colour_at(const StereogramImage& image, int x, int y) {
  const std::size_t i = static_cast<std::size_t>(y) * image.width + x;
  if (image.indexed) return image.pixels[i];
  return (std::uint32_t{image.pixels[3 * i]} << 16) |
         (std::uint32_t{image.pixels[3 * i + 1]} << 8) | image.pixels[3 * i + 2];
}

// Counts the links the checker finds and fails on each whose two ends differ in colour. Wrapping
// (a tileable picture), the links across the seam count too unless inside_only.
int check_linking(const DepthField& f, const StereogramImage& image, const StereogramSettings& s,
                  bool wrap = false, bool inside_only = false) {
  int checked = 0;
  for (int y = 0; y < f.height; ++y) {
    for (int x = 0; x < f.width; ++x) {
      const Link link = link_of(f, x, y, s, wrap);
      int left = link.left, right = link.right;
      if (inside_only && (left < 0 || right >= f.width)) continue;
      if (wrap) {
        left = (left % f.width + f.width) % f.width;
        right %= f.width;
      } else if (left < 0 || right >= f.width) {
        continue;
      }
      if (!link.visible) continue;
      ++checked;
      if (colour_at(image, left, y) != colour_at(image, right, y)) {
        ADD_FAILURE() << "pixel (" << x << ", " << y << ") links " << left << " and " << right
                      << " but their colours differ";
        return checked;
      }
    }
  }
  return checked;
}

ColourChoice dots(DotMix mix = program_dot_mix()) {
  ColourChoice c;
  c.dots = std::move(mix);
  return c;
}

// A pattern whose every column has its own colour: a fresh pixel shows where its chain began, so
// two pixels share a colour exactly when they are linked.
ColourChoice column_pattern(int width) {
  ColourChoice c;
  c.use_pattern = true;
  c.pattern.width = width;
  c.pattern.height = 1;
  for (int x = 0; x < width; ++x) {
    c.pattern.pixels.push_back(
        {static_cast<std::uint8_t>(x & 255), static_cast<std::uint8_t>(x >> 8), 7});
  }
  return c;
}

// A texture the field's size: black on the far plane, elsewhere a colour of its own per pixel.
ColourChoice texture_of(const DepthField& f, Rgb background) {
  ColourChoice c;
  c.use_texture = true;
  c.background = background;
  c.texture.width = f.width;
  c.texture.height = f.height;
  for (int y = 0; y < f.height; ++y) {
    for (int x = 0; x < f.width; ++x) {
      c.texture.pixels.push_back(
          f.at(x, y) == 0 ? Rgb{0, 0, 0}
                          : Rgb{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 200});
    }
  }
  return c;
}

// Plates, ramps both ways and single-pixel spikes at several depths, beside flat stretches.
DepthField steps_field() {
  DepthField steps = field_of(500, 6);
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 500; ++x) {
      int v = 0;
      if (x >= 60 && x < 110) v = 40000 + 4000 * y;
      if (x >= 150 && x < 260) v = (x - 150) * 600;
      if (x >= 280 && x < 330) v = 65535 - (x - 280) * 1300;
      if (x % 97 == 5) v = 65535;
      if (x >= 400 && x < 403 + y) v = 20000;
      steps.values[static_cast<std::size_t>(y) * 500 + x] = static_cast<std::uint16_t>(v);
    }
  }
  return steps;
}

// Runs of equal rows of steps_field, each run but the last a pixel or a plate away from the next.
DepthField repeated_steps_field() {
  const DepthField steps = steps_field();
  DepthField repeated = steps;
  const auto copy_row = [&](int from, int to) {
    std::copy_n(steps.values.begin() + from * 500, 500, repeated.values.begin() + to * 500);
  };
  copy_row(0, 1);
  copy_row(0, 2);
  copy_row(0, 3);
  repeated.values[3 * 500 + 250] = 65535;
  copy_row(5, 4);
  return repeated;
}

TEST(Linking, EveryVisibleLinkJoinsOneColour) {
  struct Case {
    const char* name;
    DepthField field;
    bool cross_eyed;
    bool hidden_surface;
    double depth_fraction;
    int x_begin = 0;
  };
  const Case cases[] = {
      {"random map", random_field(300, 12, 1), false, true, 1.0 / 3},
      {"random map, cross-eyed", random_field(300, 12, 2), true, true, 1.0 / 3},
      {"random map, no hidden surfaces", random_field(300, 12, 3), false, false, 1.0 / 3},
      {"shaped map", shaped_field(400, 40), false, true, 1.0 / 3},
      {"shaped map, deep", shaped_field(400, 40), false, true, 1.0},
      {"shaped map, cross-eyed", shaped_field(400, 40), true, true, 0.5},
      {"random map, begun in the middle", random_field(300, 12, 4), false, true, 1.0 / 3, 150},
      {"shaped map, begun in the middle", shaped_field(400, 40), false, true, 1.0 / 3, 200},
      {"shaped map, begun at the last column", shaped_field(400, 40), true, false, 0.5, 399},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StereogramSettings s = plain();
    s.cross_eyed = c.cross_eyed;
    s.hidden_surface = c.hidden_surface;
    s.depth_fraction = c.depth_fraction;
    s.x_begin = c.x_begin;
    // Random dots and the column pattern: the second also fails on links the method does not make
    // being joined by accident of colour, below.
    EXPECT_GT(check_linking(c.field, make_stereogram(c.field, dots(), s), s),
              c.field.width * c.field.height / 4);
    EXPECT_GT(check_linking(c.field, make_stereogram(c.field, column_pattern(c.field.width), s), s),
              0);
  }
}

// Exactly the linked pixels share a colour: with the column pattern each pixel shows the column
// where its chain starts, which must be the leftmost pixel of its group under the checker's links.
TEST(Linking, ChainsAreExactlyTheLinkedGroups) {
  const DepthField steps = steps_field();
  const DepthField repeated = repeated_steps_field();
  struct Case {
    const char* name;
    DepthField field;
    bool cross_eyed;
    bool hidden_surface;
    double depth_fraction;
  };
  // Tileable rows, whose links across the seam may be dropped, are checked further down.
  const Case cases[] = {
      {"steps", steps, false, true, 1.0 / 3},
      {"steps, rows repeated", repeated, false, true, 1.0 / 3},
      {"steps, deep", steps, false, true, 1.0},
      {"steps, cross-eyed", steps, true, true, 0.5},
      {"steps, no hidden surfaces", steps, false, false, 1.0 / 3},
      {"shaped map", shaped_field(400, 30), false, true, 1.0 / 3},
      {"random map", random_field(300, 6, 5), false, true, 1.0 / 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StereogramSettings s = plain();
    s.cross_eyed = c.cross_eyed;
    s.hidden_surface = c.hidden_surface;
    s.depth_fraction = c.depth_fraction;
    const int w = c.field.width;
    const StereogramImage image = make_stereogram(c.field, column_pattern(w), s);
    for (int y = 0; y < c.field.height; ++y) {
      std::vector<int> group(w);
      for (int x = 0; x < w; ++x)
        group[x] = x;
      const auto find = [&](int x) {
        while (group[x] != x)
          x = group[x] = group[group[x]];
        return x;
      };
      for (int x = 0; x < w; ++x) {
        const Link link = link_of(c.field, x, y, s);
        if (!link.visible || link.left < 0 || link.right >= w) continue;
        const int a = find(link.left), b = find(link.right);
        group[std::max(a, b)] = std::min(a, b);
      }
      for (int x = 0; x < w; ++x) {
        const int start = find(x);
        ASSERT_EQ(colour_at(image, x, y),
                  (std::uint32_t(start & 255) << 16) | (std::uint32_t(start >> 8) << 8) | 7)
            << "pixel (" << x << ", " << y << ")";
      }
    }
  }
}

// Smooth waves everywhere, so no view is hidden and every row is shaped: over such rows the
// chains come round the row shifted and, linked across the seam, close into a few.
DepthField waves_field(int width, int height) {
  DepthField f = field_of(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double pi = std::numbers::pi;
      const double z = 0.5 + 0.25 * std::sin(x * 6 * pi / width) * std::cos(y * 4 * pi / height) +
                       0.2 * std::sin((x + 2 * y) / 27.0);
      f.values[static_cast<std::size_t>(y) * width + x] =
          static_cast<std::uint16_t>(std::lround(z * 65535));
    }
  }
  return f;
}

// The settings of a tileable picture as asked (which make_stereogram takes and fits itself) and
// as fitted to the width (which the checker takes), with the far-plane period (in pixels, from
// the formula) that must divide the width.
struct TileableSettings {
  StereogramSettings asked, fitted;
  int period;
};
TileableSettings tileable_for(StereogramSettings s, int width) {
  s.tileable = true;
  const StereogramSettings fitted = fit_tileable_period(s, width);
  const double e = std::round(fitted.eye_separation_inches * fitted.dpi);
  const double z = s.cross_eyed ? 1 : 0;
  const double mu = s.depth_fraction;
  return {s, fitted, static_cast<int>(std::round((1 - mu * z) * e / (2 - mu * z)))};
}

// Pixels grouped by links (union-find); count is the number of groups.
struct Groups {
  explicit Groups(int w) : root(w) {
    for (int x = 0; x < w; ++x)
      root[x] = x;
    count = w;
  }
  int find(int x) {
    while (root[x] != x)
      x = root[x] = root[root[x]];
    return x;
  }
  void join(int a, int b) {
    a = find(a), b = find(b);
    if (a != b) root[std::max(a, b)] = std::min(a, b), --count;
  }
  std::vector<int> root;
  int count;
};

// One tileable row by the checker: the groups of its links inside the row, and of those with
// the links across the seam added (every visible link modulo the width); the links across the
// seam as pixel pairs; and the fewest groups the engine keeps: three quarters of the far-plane
// period (rounded up), or all the inside groups if fewer.
struct WrappedRow {
  Groups inside, full;
  std::vector<std::pair<int, int>> across;
  int floor;
};

WrappedRow wrapped_row(const DepthField& f, int y, const StereogramSettings& s, int period) {
  const int w = f.width;
  WrappedRow row{Groups(w), Groups(w), {}, 0};
  for (int x = 0; x < w; ++x) {
    const Link link = link_of(f, x, y, s, true);
    if (!link.visible) continue;
    if (link.left >= 0 && link.right < w)
      row.inside.join(link.left, link.right);
    else
      row.across.push_back({(link.left + w) % w, link.right % w});
  }
  row.full = row.inside;
  for (const auto& [a, b] : row.across)
    row.full.join(a, b);
  row.floor = std::min(row.inside.count, (3 * period + 3) / 4);
  return row;
}

TEST(Tileable, FarPlanePeriodIsTheNearestThatDividesTheWidth) {
  struct Case {
    int width;
    double dpi;
    bool cross_eyed;
    int oversample;
    int period;  // in working pixels: the far-plane separation of the fitted settings
  };
  const Case cases[] = {
      {1280, 100, false, 1, 128},  // asked 125: gcd 5 would leave 5 colour classes a row
      {1000, 100, false, 1, 125},  // divides already
      {800, 100, false, 1, 100},  {300, 100, false, 1, 150},  // 100 and 150 as near: the larger
      {1280, 100, true, 1, 80},                               // cross-eyed: 0.4 E = 100 asked
      {1001, 100, false, 2, 286},  // 250 asked of a 2002-pixel working row
      {1366, 100, false, 1, 2},    // 2 x 683: the nearest is far off (the command refuses it)
      {1277, 100, false, 1, 125},  // a prime: nothing divides, unchanged
      {175, 40, false, 1, 35},     // 50 asked
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    StereogramSettings s = plain();
    s.dpi = c.dpi;
    s.cross_eyed = c.cross_eyed;
    s.oversample = c.oversample;
    s.tileable = true;
    const StereogramSettings fitted = fit_tileable_period(s, c.width);
    const int e = eye_separation_pixels(fitted);
    EXPECT_EQ(separation_for(0, e, fitted.depth_fraction, c.cross_eyed), c.period) << e;
    EXPECT_DOUBLE_EQ(far_period(fitted), static_cast<double>(c.period) / c.oversample);
    // Nothing else moves, and only tileable settings are fitted.
    EXPECT_EQ(fitted.dpi, s.dpi);
    EXPECT_EQ(fitted.depth_fraction, s.depth_fraction);
    s.tileable = false;
    EXPECT_EQ(fit_tileable_period(s, c.width).eye_separation_inches, s.eye_separation_inches);
  }
}

// The independent check: from each depth row, which pixels must match modulo the width. Links
// inside the row always hold; those across the seam all hold unless the row would close into
// fewer chains than the floor, and then as many hold as keep exactly the floor's chains (no
// dropped link could be restored without going under it). The column pattern shows each
// pixel's chain.
TEST(Tileable, RowsLinkAcrossTheSeam) {
  struct Case {
    const char* name;
    DepthField field;
    bool cross_eyed = false;
    bool hidden_surface = true;
    double depth_fraction = 1.0 / 3;
    int x_begin = 0;
  };
  const Case cases[] = {
      {"flat, 175 wide (period 50 asked)", field_of(175, 2)},
      {"shaped, 400 wide", shaped_field(400, 20)},
      {"shaped, 420 wide", shaped_field(420, 20)},
      {"shaped, cross-eyed, deep", shaped_field(420, 20), true, true, 0.5},
      {"shaped, no hidden surfaces", shaped_field(400, 20), false, false},
      {"shaped, begun in the middle", shaped_field(400, 20), false, true, 1.0 / 3, 120},
      {"waves, 400 wide", waves_field(400, 12)},
      {"waves, 390 wide", waves_field(390, 12)},
      {"steps, rows repeated", repeated_steps_field()},
      {"random map", random_field(300, 6, 5)},
  };
  int dropping_rows = 0, kept_rows = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StereogramSettings s = plain();
    s.cross_eyed = c.cross_eyed;
    s.hidden_surface = c.hidden_surface;
    s.depth_fraction = c.depth_fraction;
    s.x_begin = c.x_begin;
    const TileableSettings t = tileable_for(s, c.field.width);
    const int w = c.field.width;
    ASSERT_EQ(w % t.period, 0) << t.period;
    const StereogramImage image = make_stereogram(c.field, column_pattern(w), t.asked);
    for (int y = 0; y < c.field.height; ++y) {
      SCOPED_TRACE(y);
      WrappedRow row = wrapped_row(c.field, y, t.fitted, t.period);
      // The picture's chains: one colour each; every link inside the row holds, and no two
      // pixels share a colour that the links do not join.
      std::map<std::uint32_t, int> chain_of_colour;
      for (int x = 0; x < w; ++x) {
        const auto [at, fresh] = chain_of_colour.insert({colour_at(image, x, y), row.full.find(x)});
        ASSERT_EQ(at->second, row.full.find(x)) << "pixel " << x << " shares a colour unlinked";
      }
      for (int x = 0; x < w; ++x) {
        ASSERT_EQ(colour_at(image, x, y), colour_at(image, row.inside.find(x), y))
            << "pixel " << x << " differs from its chain inside the row";
      }
      const int chains = static_cast<int>(chain_of_colour.size());
      if (row.full.count >= row.floor) {
        EXPECT_EQ(chains, row.full.count) << "a link across the seam dropped";
        ++kept_rows;
      } else {
        EXPECT_EQ(chains, row.floor) << "full wrap " << row.full.count;
        ++dropping_rows;
      }
    }
  }
  // Both kinds of rows were met.
  EXPECT_GT(kept_rows, 10);
  EXPECT_GT(dropping_rows, 10);
}

// The dots of a tileable picture against the same picture not tileable: mean run length within
// 1.2 times, at least 3 colours a row, and no row that repeats itself at a shift shorter than the
// far-plane period (90% of its pixels equal to those the shift away, modulo the width), at widths
// that are and are not multiples of the asked period (50).
TEST(Tileable, RowsKeepTheDotStatistics) {
  struct Case {
    const char* name;
    DepthField field;
    bool cross_eyed = false;
    double depth_fraction = 1.0 / 3;
  };
  const Case cases[] = {
      {"flat, 175 wide", field_of(175, 4)},
      {"shaped, 400 wide", shaped_field(400, 30)},
      {"shaped, 420 wide", shaped_field(420, 30)},
      {"waves, 400 wide", waves_field(400, 30)},
      {"waves, 390 wide", waves_field(390, 30)},
      {"waves, cross-eyed, deep", waves_field(420, 30), true, 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StereogramSettings s = plain();
    s.cross_eyed = c.cross_eyed;
    s.depth_fraction = c.depth_fraction;
    const TileableSettings t = tileable_for(s, c.field.width);
    const int period = t.period;
    const StereogramImage tiled = make_stereogram(c.field, dots(), t.asked);
    s = t.fitted;
    s.tileable = false;
    const StereogramImage plain_image = make_stereogram(c.field, dots(), s);
    const int w = c.field.width;
    const auto mean_run = [&](const StereogramImage& image) {
      int runs = 0;
      for (int y = 0; y < image.height; ++y) {
        ++runs;
        for (int x = 1; x < w; ++x)
          runs += colour_at(image, x, y) != colour_at(image, x - 1, y);
      }
      return static_cast<double>(w) * image.height / runs;
    };
    const double tiled_run = mean_run(tiled), plain_run = mean_run(plain_image);
    EXPECT_LE(tiled_run, 1.2 * plain_run) << plain_run;
    EXPECT_GE(tiled_run, plain_run / 1.2) << plain_run;
    for (int y = 0; y < tiled.height; ++y) {
      std::set<std::uint32_t> colours;
      for (int x = 0; x < w; ++x)
        colours.insert(colour_at(tiled, x, y));
      EXPECT_GE(colours.size(), 3u) << "row " << y;
      for (int shift = 1; shift < period; ++shift) {
        int equal = 0;
        for (int x = 0; x < w; ++x)
          equal += colour_at(tiled, x, y) == colour_at(tiled, (x + shift) % w, y);
        ASSERT_LT(equal, 0.9 * w) << "row " << y << " repeats at a shift of " << shift;
      }
    }
  }
}

// The picture placed beside itself: its links across the join, found by the checker in the
// doubled map without wrapping, hold like those of any column inside the picture, in every row
// whose links across the seam are all kept; a row at the floor keeps at least as many as it
// needs to come down to it from its inside chains.
TEST(Tileable, CopiesSideBySideJoinWithoutASeam) {
  const DepthField fields[] = {field_of(175, 2), shaped_field(400, 20), waves_field(390, 8),
                               repeated_steps_field()};
  int joined = 0;  // links across the join in rows that keep them all
  for (const DepthField& f : fields) {
    const int w = f.width;
    SCOPED_TRACE(w);
    const TileableSettings t = tileable_for(plain(), w);
    const StereogramSettings& s = t.fitted;
    const StereogramImage image = make_stereogram(f, dots(), t.asked);
    DepthField doubled = field_of(2 * w, f.height);
    for (int y = 0; y < f.height; ++y)
      for (int x = 0; x < 2 * w; ++x)
        doubled.values[static_cast<std::size_t>(y) * 2 * w + x] = f.at(x % w, y);
    for (int y = 0; y < f.height; ++y) {
      const WrappedRow row = wrapped_row(f, y, s, t.period);
      int across = 0, held = 0;
      for (int x = w / 2; x < w + w / 2; ++x) {
        const Link link = link_of(doubled, x, y, s);
        if (!link.visible || link.left >= w || link.right < w) continue;
        ++across;
        held += colour_at(image, link.left % w, y) == colour_at(image, link.right % w, y);
      }
      // The same links as the wrapped row's across its seam.
      EXPECT_EQ(across, static_cast<int>(row.across.size())) << "row " << y;
      if (row.full.count >= row.floor) {
        EXPECT_EQ(held, across) << "row " << y;
        joined += across;
      } else {
        EXPECT_GE(held, row.inside.count - row.floor) << "row " << y;
      }
    }
  }
  EXPECT_GT(joined, 0);
}

// Colours start at x_begin and spread both ways: on a flat map (period 50) the pattern shows
// undistorted from there, and every pixel left of it copies the one a period to its right.
TEST(Linking, ColoursSpreadOutwardsFromTheBeginning) {
  const DepthField flat = field_of(300, 2);
  StereogramSettings s = plain();
  s.x_begin = 130;
  const StereogramImage image = make_stereogram(flat, column_pattern(300), s);
  for (int x = 0; x < 300; ++x) {
    int source = x;
    while (source < 130)
      source += 50;
    while (source >= 180)
      source -= 50;
    ASSERT_EQ(colour_at(image, x, 1), (std::uint32_t(source & 255) << 16) | 7) << x;
  }
  // The mask: the fresh pixels are the period from x_begin on, at every oversampling.
  s.mask = true;
  for (const int oversample : {1, 2}) {
    s.oversample = oversample;
    const StereogramImage mask = make_stereogram(flat, dots(), s);
    for (int x = 0; x < 300; ++x) {
      const std::uint32_t white = oversample == 1 ? 1u : 0xFFFFFFu;
      ASSERT_EQ(colour_at(mask, x, 1), x >= 130 && x < 180 ? 0u : white) << oversample << " " << x;
    }
  }
}

// A near plate over the far plane: far pixels just beside the plate see it in front of one eye.
TEST(HiddenSurface, BlockedViewsAreNotLinked) {
  DepthField f = field_of(300, 2);
  for (int y = 0; y < 2; ++y) {
    for (int x = 140; x < 160; ++x)
      f.values[static_cast<std::size_t>(y) * 300 + x] = 65535;
  }
  StereogramSettings s = plain();
  const ColourChoice pattern = column_pattern(300);
  const StereogramImage image = make_stereogram(f, pattern, s);
  StereogramSettings no_removal = s;
  no_removal.hidden_surface = false;
  const StereogramImage all_linked = make_stereogram(f, pattern, no_removal);
  int blocked = 0;
  for (int x = 0; x < 300; ++x) {
    const Link link = link_of(f, x, 0, s);
    if (link.visible || link.left < 0 || link.right >= 300) continue;
    ++blocked;
    // Blocked: neither end copies the other (with removal off they are joined).
    EXPECT_NE(colour_at(image, link.left, 0), colour_at(image, link.right, 0)) << "x " << x;
    EXPECT_EQ(colour_at(all_linked, link.left, 0), colour_at(all_linked, link.right, 0))
        << "x " << x;
  }
  EXPECT_GT(blocked, 10);  // the fixture really has hidden views
}

TEST(Determinism, SameSeedSameRowsWhateverTheThreads) {
  const DepthField f = shaped_field(333, 97);
  const StereogramImage one = make_stereogram(f, dots(), plain(1));
  for (const int threads : {2, 7, 16}) {
    EXPECT_EQ(make_stereogram(f, dots(), plain(threads)).pixels, one.pixels)
        << threads << " threads";
  }
  // A pattern with shifted refills and a mapped texture do not depend on the threads either.
  ColourChoice refilled = column_pattern(333);
  refilled.fill_shift = 2;
  const ColourChoice textured = texture_of(f, {0, 0, 0});
  for (const ColourChoice& colours : {refilled, textured}) {
    const StereogramImage single = make_stereogram(f, colours, plain(1));
    for (const int threads : {2, 7, 16})
      EXPECT_EQ(make_stereogram(f, colours, plain(threads)).pixels, single.pixels) << threads;
  }
  StereogramSettings other = plain(1);
  other.seed = 12346;
  EXPECT_NE(make_stereogram(f, dots(), other).pixels, one.pixels);
  // Rows are not copies of each other shifted (each has its own stream).
  for (int y = 1; y < 4; ++y) {
    int same = 0;
    for (int x = 0; x + 1 < 333; ++x)
      same += colour_at(one, x + 1, y) == colour_at(one, x, y - 1);
    EXPECT_LT(same, 333 * 2 / 3);
  }
}

TEST(Colours, ProgramMixInItsProportions) {
  // On a flat map the first period of each row is all fresh dots.
  const DepthField f = field_of(120, 4000);
  const StereogramImage image = make_stereogram(f, dots(), plain(4));
  ASSERT_TRUE(image.indexed);
  ASSERT_EQ(image.palette.size(), 4u);
  std::map<std::uint32_t, int> counts;
  for (int y = 0; y < f.height; ++y) {
    for (int x = 0; x < 50; ++x)
      ++counts[colour_at(image, x, y)];
  }
  const double total = 50.0 * 4000;
  const double expected[4] = {7 / 30.0, 1 / 3.0, 1 / 3.0, 1 / 10.0};  // black, white, red, green
  for (int i = 0; i < 4; ++i)
    EXPECT_NEAR(counts[i] / total, expected[i], 0.005) << "colour " << i;
  EXPECT_EQ(image.palette[2].red, 0xFF);
  EXPECT_EQ(image.palette[3].green, 0xFF);
}

TEST(Colours, MixesAndPalettes) {
  const DepthField f = field_of(200, 50);
  struct Case {
    DotMix mix;
    std::size_t palette;
  };
  const Case cases[] = {
      {black_and_white_mix(), 2}, {grey_mix(), 256}, {colour_mix(5), 7}, {colour_mix(254), 256}};
  for (const Case& c : cases) {
    StereogramSettings s = plain();
    s.guides = GuidePlace::top;  // guides add black and white where the mix lacks them
    const StereogramImage image = make_stereogram(f, dots(c.mix), s);
    EXPECT_EQ(image.palette.size(), c.palette);
    std::set<std::uint32_t> used;
    for (int y = 10; y < 50; ++y)
      for (int x = 0; x < 200; ++x)
        used.insert(colour_at(image, x, y));
    EXPECT_GE(used.size(), std::min<std::size_t>(c.mix.colours.size(), 100));
  }
}

// Larger dots: the fresh pixels of one block share a colour, blocks differ, links still hold.
TEST(Colours, DotsAsBlocks) {
  const DepthField flat = field_of(300, 12);
  StereogramSettings s = plain();
  s.dot_size = 3;
  for (const int oversample : {1, 2}) {
    SCOPED_TRACE(oversample);
    s.oversample = oversample;
    const StereogramImage image = make_stereogram(flat, dots(), s);
    std::set<std::uint32_t> blocks;
    for (int y = 0; y < 12; ++y) {
      for (int x = 0; x < 48; ++x)  // whole blocks inside the first (fresh) period
        ASSERT_EQ(colour_at(image, x, y), colour_at(image, x / 3 * 3, y / 3 * 3)) << x << "," << y;
    }
    for (int y = 0; y < 12; y += 3)
      for (int x = 0; x < 48; x += 3)
        blocks.insert(colour_at(image, x, y));
    EXPECT_GE(blocks.size(), 3u);
  }
  s.oversample = 1;
  const DepthField shaped = shaped_field(400, 40);
  EXPECT_GT(check_linking(shaped, make_stereogram(shaped, dots(), s), s), 400 * 40 / 4);
}

// Refills (fresh pixels outside the first period from the start column) see the pattern moved
// fill_shift rows down (row y - 3); the first period keeps the row itself; links still hold.
TEST(Pattern, RefillsTakeTheShiftedRow) {
  const DepthField f = shaped_field(400, 40);
  ColourChoice c;
  c.use_pattern = true;
  c.fill_shift = 3;
  c.pattern.width = 60;
  c.pattern.height = 7;
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 60; ++x)
      c.pattern.pixels.push_back({static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 9});
  for (const int begin : {0, 170}) {
    SCOPED_TRACE(begin);
    StereogramSettings s = plain();
    s.x_begin = begin;
    const StereogramImage image = make_stereogram(f, c, s);
    EXPECT_GT(check_linking(f, image, s), 400 * 40 / 4);
    s.mask = true;
    const StereogramImage mask = make_stereogram(f, c, s);
    int refills = 0;
    for (int y = 0; y < 40; ++y) {
      for (int x = 0; x < 400; ++x) {
        if (colour_at(mask, x, y) != 0) continue;  // copies another pixel
        const bool initial = x >= begin && x < begin + 50;
        refills += !initial;
        const int row = initial ? y % 7 : (y - 3 + 7) % 7;
        ASSERT_EQ(colour_at(image, x, y), (std::uint32_t(x % 60) << 16) | (row << 8) | 9)
            << x << "," << y;
      }
    }
    EXPECT_GT(refills, 100);  // the shaped map really has refills
  }
}

// A mapped texture: a chain's pixels take the mean of their texture colours that are not the
// background, or the background where all are. On a flat map the chains are the columns that
// agree modulo the period (50), so each chain's mean is known from the texture alone.
TEST(Texture, ChainsTakeTheMeanOfTheirNonBackgroundColours) {
  const DepthField flat = field_of(230, 6);
  ColourChoice c;
  c.use_texture = true;
  c.background = {255, 255, 255};
  c.texture.width = 230;
  c.texture.height = 6;
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 230; ++x) {
      // White ground, a red band at 60-89 and a blue band at 100-114 on the lower rows.
      const bool red = x >= 60 && x < 90, blue = y >= 3 && x >= 100 && x < 115;
      c.texture.pixels.push_back(red ? Rgb{200, 0, 0} : blue ? Rgb{0, 0, 100} : Rgb{255, 255, 255});
    }
  }
  for (const int oversample : {1, 2}) {
    SCOPED_TRACE(oversample);
    StereogramSettings s = plain();
    s.oversample = oversample;
    const StereogramImage image = make_stereogram(flat, c, s);
    ASSERT_FALSE(image.indexed);
    for (int y = 0; y < 6; ++y) {
      for (int x = 0; x < 230; ++x) {
        int count = 0, red = 0, blue = 0;
        for (int m = x % 50; m < 230; m += 50) {
          const Rgb t = c.texture.pixels[static_cast<std::size_t>(y) * 230 + m];
          if (t.red == 255 && t.green == 255) continue;
          ++count, red += t.red, blue += t.blue;
        }
        const std::uint32_t expected = count == 0
                                           ? 0xFFFFFFu
                                           : (std::uint32_t((red + count / 2) / count) << 16) |
                                                 std::uint32_t((blue + count / 2) / count);
        ASSERT_EQ(colour_at(image, x, y), expected) << x << "," << y;
      }
    }
  }
  // Background left out: without that, one red member among four white ones turns pink:
  // (200 + 4 x 255) / 5 = 244 red, 204 green and blue.
  c.background = {1, 2, 3};
  const StereogramImage unmasked = make_stereogram(flat, c, plain());
  EXPECT_EQ(colour_at(unmasked, 10, 0), (std::uint32_t(244) << 16) | (204 << 8) | 204);
}

// On shaped maps, plain and tileable, linked pixels share their blend.
TEST(Texture, LinkedPixelsShareTheirBlend) {
  const DepthField f = shaped_field(400, 40);
  const ColourChoice c = texture_of(f, {0, 0, 0});
  StereogramSettings s = plain();
  const StereogramImage image = make_stereogram(f, c, s);
  EXPECT_GT(check_linking(f, image, s), 400 * 40 / 4);
  std::set<std::uint32_t> colours;
  for (int x = 0; x < 400; ++x)
    colours.insert(colour_at(image, x, 20));
  EXPECT_GT(colours.size(), 20u);  // blends of the sphere's and plate's own colours
  // Tileable (the period of 50 divides the width): the links inside the rows.
  s.tileable = true;
  EXPECT_GT(check_linking(f, make_stereogram(f, c, s), s, true, true), 400 * 40 / 2);
}

TEST(Texture, StretchedToTheNearestPixel) {
  PatternImage p;
  p.width = 3;
  p.height = 2;
  for (int i = 0; i < 6; ++i)
    p.pixels.push_back({static_cast<std::uint8_t>(i), 0, 0});
  const PatternImage big = stretch_nearest(p, 6, 5);
  ASSERT_EQ(big.pixels.size(), 30u);
  const int rows[5] = {0, 0, 1, 1, 1};  // row centres 0.2, 0.6, 1.0, 1.4, 1.8 source rows
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x)
      EXPECT_EQ(big.pixels[static_cast<std::size_t>(y) * 6 + x].red, rows[y] * 3 + x / 2);
  const PatternImage small = stretch_nearest(big, 3, 2);
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(small.pixels[i].red, p.pixels[i].red);
}

TEST(Texture, BackgroundFromTheCorners) {
  struct Case {
    std::vector<std::uint8_t> corners;  // top left, top right, bottom left, bottom right
    std::uint8_t expected;
  };
  const Case cases[] = {
      {{5, 5, 5, 5}, 5}, {{1, 5, 5, 5}, 5}, {{5, 1, 2, 5}, 5},
      {{1, 2, 1, 2}, 1}, {{2, 1, 1, 2}, 2}, {{1, 2, 3, 4}, 1},
  };
  for (const Case& c : cases) {
    PatternImage p;
    p.width = 3;
    p.height = 2;
    p.pixels.assign(6, Rgb{9, 9, 9});  // the middle column: never a corner
    p.pixels[0].red = c.corners[0];
    p.pixels[2].red = c.corners[1];
    p.pixels[3].red = c.corners[2];
    p.pixels[5].red = c.corners[3];
    for (const std::size_t i : {0u, 2u, 3u, 5u})
      p.pixels[i].green = p.pixels[i].blue = 0;
    EXPECT_EQ(corner_background(p).red, c.expected)
        << int(c.corners[0]) << int(c.corners[1]) << int(c.corners[2]) << int(c.corners[3]);
  }
}

TEST(Guides, TwoSquaresOnePeriodApart) {
  const DepthField f = field_of(400, 100);
  struct Case {
    GuidePlace place;
    int size;  // asked; 0: 0.2 in, 8 at 40 dpi
    int expected;
  };
  for (const Case c : {Case{GuidePlace::top, 0, 8}, Case{GuidePlace::bottom, 0, 8},
                       Case{GuidePlace::top, 12, 12}, Case{GuidePlace::bottom, 6, 6}}) {
    const GuidePlace place = c.place;
    SCOPED_TRACE(c.size);
    StereogramSettings s = plain();
    s.guides = place;
    s.guide_size = c.size;
    const StereogramImage image = make_stereogram(f, dots(), s);
    const int g = guide_size(s);
    ASSERT_EQ(g, c.expected);
    const int row = place == GuidePlace::top ? g / 2 + 1 : 100 - 2 * g + g / 2 + 1;
    std::vector<int> black;
    for (int x = 0; x < 400; ++x) {
      if (image.palette[colour_at(image, x, row)].red == 0) black.push_back(x);
    }
    ASSERT_EQ(black.size(), 2u * g);
    EXPECT_EQ(black[g] - black[0], 50);               // one far-plane period
    EXPECT_EQ(black[0] + black[2 * g - 1] + 1, 400);  // centred
    const int band_edge = place == GuidePlace::top ? 0 : 99;
    EXPECT_EQ(image.palette[colour_at(image, 0, band_edge)].green, 255);  // white band
  }
}

TEST(Mask, WhereEachPixelCopiesAnother) {
  const DepthField f = field_of(200, 3);
  StereogramSettings s = plain();
  s.mask = true;
  const StereogramImage image = make_stereogram(f, dots(), s);
  for (int x = 0; x < 200; ++x)
    EXPECT_EQ(colour_at(image, x, 1), x < 50 ? 0u : 1u) << x;
}

TEST(Oversample, FinerSeparationsAveragedDown) {
  // Flat: E = 4 x 40 x 2.5 = 400 working pixels, period 200 / 4 = 50 output pixels, exactly.
  StereogramSettings s = plain();
  s.oversample = 4;
  const DepthField flat = field_of(300, 5);
  const StereogramImage image = make_stereogram(flat, dots(), s);
  ASSERT_FALSE(image.indexed);
  for (int x = 0; x + 50 < 300; ++x)
    ASSERT_EQ(colour_at(image, x, 2), colour_at(image, x + 50, 2)) << x;
  // A slope: the averaged dots blend colours that no single dot has.
  DepthField slope = field_of(300, 5);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 300; ++x)
      slope.values[static_cast<std::size_t>(y) * 300 + x] = static_cast<std::uint16_t>(x * 200);
  const StereogramImage sloped = make_stereogram(slope, dots(), s);
  std::set<std::uint32_t> colours;
  for (int x = 0; x < 300; ++x)
    colours.insert(colour_at(sloped, x, 2));
  EXPECT_GT(colours.size(), 20u);
}

TEST(Pattern, RepeatsDownAndAcross) {
  ColourChoice c;
  c.use_pattern = true;
  c.pattern.width = 60;
  c.pattern.height = 3;
  for (int i = 0; i < 180; ++i)
    c.pattern.pixels.push_back({static_cast<std::uint8_t>(i), 1, 2});
  const DepthField flat = field_of(200, 7);
  const StereogramImage image = make_stereogram(flat, c, plain());
  for (int y = 0; y < 7; ++y) {
    for (int x = 0; x < 50; ++x)
      EXPECT_EQ(colour_at(image, x, y), (std::uint32_t(y % 3 * 60 + x) << 16) | 0x102);
  }
}

// Shifting wraps around both ways; magnifying makes blocks; the two in either order differ.
TEST(Pattern, ShiftedAndMagnified) {
  PatternImage p;
  p.width = 4;
  p.height = 3;
  for (int i = 0; i < 12; ++i)
    p.pixels.push_back({static_cast<std::uint8_t>(i), 0, 0});
  const auto red_at = [](const PatternImage& q, int x, int y) {
    return q.pixels[static_cast<std::size_t>(y) * q.width + x].red;
  };
  struct Case {
    int right, down;
  };
  for (const Case c : {Case{1, 0}, Case{0, 2}, Case{-1, -4}, Case{9, 7}, Case{0, 0}}) {
    const PatternImage shifted = shift_pattern(p, c.right, c.down);
    ASSERT_EQ(shifted.width, 4);
    ASSERT_EQ(shifted.height, 3);
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < 4; ++x) {
        const int from_x = ((x - c.right) % 4 + 4) % 4, from_y = ((y - c.down) % 3 + 3) % 3;
        EXPECT_EQ(red_at(shifted, x, y), red_at(p, from_x, from_y))
            << c.right << "," << c.down << " at " << x << "," << y;
      }
    }
  }
  const PatternImage big = magnify_pattern(p, 3);
  ASSERT_EQ(big.width, 12);
  ASSERT_EQ(big.height, 9);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 12; ++x)
      EXPECT_EQ(red_at(big, x, y), red_at(p, x / 3, y / 3)) << x << "," << y;
  EXPECT_EQ(magnify_pattern(p, 1).pixels.size(), 12u);
}

TEST(Pattern, ScaledToAWidthKeepingItsShape) {
  PatternImage p;
  p.width = 2;
  p.height = 4;
  for (int y = 0; y < 4; ++y) {
    p.pixels.push_back({0, static_cast<std::uint8_t>(y * 80), 0});
    p.pixels.push_back({200, static_cast<std::uint8_t>(y * 80), 0});
  }
  const PatternImage wide = scale_pattern(p, 8);
  ASSERT_EQ(wide.width, 8);
  ASSERT_EQ(wide.height, 16);
  EXPECT_EQ(wide.pixels[0].red, 0);  // edges keep the source's colours
  EXPECT_EQ(wide.pixels[7].red, 200);
  EXPECT_GT(wide.pixels[4].red, 0);  // between them a blend, rising left to right
  EXPECT_LT(wide.pixels[3].red, wide.pixels[4].red);
  EXPECT_EQ(wide.pixels[15 * 8].green, 240);
}

}  // namespace
}  // namespace rdot
