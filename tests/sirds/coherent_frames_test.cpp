// Animated stereograms: every frame is a stereogram of its own depth (checked by a small link
// checker of this file's own), and the dots that can stay do, by the measure below.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "sirds/coherent_frames.h"

namespace rdot {
namespace {

constexpr int width = 192, height = 128, frames = 12;
constexpr int disc_step = 4;  // pixels a frame, rightwards
constexpr int disc_radius = 28;

int disc_x(int frame) {
  return 48 + disc_step * frame;
}

// A disc moving right over the far plane, beside a static box.
DepthField disc_and_box(int frame) {
  DepthField f;
  f.width = width;
  f.height = height;
  f.values.resize(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint16_t v = 0;
      if (x >= 140 && x < 176 && y >= 30 && y < 100) v = 30000;
      const int dx = x - disc_x(frame), dy = y - 64;
      if (dx * dx + dy * dy < disc_radius * disc_radius) v = 50000;
      f.values[static_cast<std::size_t>(y) * width + x] = v;
    }
  }
  return f;
}

StereogramSettings settings_for_test(int threads = 1) {
  StereogramSettings s;
  s.dpi = 40;  // E = 100 pixels, far-plane period 50
  s.guides = GuidePlace::none;
  s.seed = 777;
  s.threads = threads;
  return s;
}

ColourChoice dots() {
  ColourChoice c;
  c.dots = grey_mix();
  return c;
}

Rgb colour_at(const StereogramImage& image, int x, int y) {
  const std::size_t at = static_cast<std::size_t>(y) * image.width + x;
  if (image.indexed) return image.palette[image.pixels[at]];
  return {image.pixels[3 * at], image.pixels[3 * at + 1], image.pixels[3 * at + 2]};
}
bool same_colour(const StereogramImage& a, int xa, int ya, const StereogramImage& b, int xb,
                 int yb) {
  const Rgb p = colour_at(a, xa, ya), q = colour_at(b, xb, yb);
  return p.red == q.red && p.green == q.green && p.blue == q.blue;
}

// The separation of the method for a depth value, written out again: E = 100, mu = 1/3.
int separation(std::uint16_t v) {
  const double z = v / 65535.0, mu = 1.0 / 3, e = 100;
  return static_cast<int>(std::lround((1 - mu * z) * e / (2 - mu * z)));
}

// Of the pixels whose views and all between lie at one depth (the lines of sight to the eyes
// clear the nearest depth within a quarter of any separation, so nothing can hide them), the
// share whose two views have one colour. Every one, for the depth the picture was made of.
double linked_share(const StereogramImage& image, const DepthField& depth) {
  long checked = 0, linked = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::uint16_t v = depth.at(x, y);
      const int s = separation(v);
      const int left = x - s / 2, right = left + s;
      if (left < 0 || right >= width) continue;
      bool flat = true;
      for (int t = left; t <= right && flat; ++t)
        flat = depth.at(t, y) == v;
      if (!flat) continue;
      ++checked;
      linked += same_colour(image, left, y, image, right, y) ? 1 : 0;
    }
  }
  return checked == 0 ? 0 : static_cast<double>(linked) / checked;
}

// Where the picture shows the disc's right edge: the rightmost pixel of its middle row whose
// views at the disc's separation (and its neighbours') match, as a viewer's eyes would find it.
int disc_edge_seen_at(const StereogramImage& image) {
  const int s = separation(50000), y = 64;
  int edge = -1;
  for (int x = s / 2 + 1; x + 1 - s / 2 + s < width; ++x) {
    bool match = true;
    for (int t = x - 1; t <= x + 1 && match; ++t)
      match = same_colour(image, t - s / 2, y, image, t - s / 2 + s, y);
    if (match) edge = x;
  }
  return edge;
}

// Between consecutive frames, over the pixels whose depth is the same in both and more than one
// far-plane period along the row from any pixel whose depth changed: the share that keep their
// colour, in rows with no change and in rows that hold one.
struct Kept {
  long still_rows = 0, still_kept = 0, changed_rows = 0, changed_kept = 0;
  double in_still_rows() const { return static_cast<double>(still_kept) / still_rows; }
  double in_changed_rows() const { return static_cast<double>(changed_kept) / changed_rows; }
};
void count_kept(const StereogramImage& a, const DepthField& da, const StereogramImage& b,
                const DepthField& db, Kept& kept) {
  constexpr int period = 50;
  for (int y = 0; y < height; ++y) {
    std::vector<int> changes;
    for (int x = 0; x < width; ++x)
      if (da.at(x, y) != db.at(x, y)) changes.push_back(x);
    for (int x = 0; x < width; ++x) {
      if (da.at(x, y) != db.at(x, y)) continue;
      const bool far = std::all_of(changes.begin(), changes.end(),
                                   [&](int c) { return std::abs(c - x) > period; });
      if (!far) continue;
      const bool same = same_colour(a, x, y, b, x, y);
      if (changes.empty()) {
        ++kept.still_rows;
        kept.still_kept += same;
      } else {
        ++kept.changed_rows;
        kept.changed_kept += same;
      }
    }
  }
}

// The share of the disc's inner pixels (two pixels in from its edge) that carry the colour of
// the disc pixel they were a frame before.
double disc_carried(const StereogramImage& a, int frame_a, const StereogramImage& b) {
  long inside = 0, carried = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int dx = x - disc_x(frame_a + 1), dy = y - 64;
      if (dx * dx + dy * dy >= (disc_radius - 2) * (disc_radius - 2)) continue;
      ++inside;
      carried += same_colour(a, x - disc_step, y, b, x, y);
    }
  }
  return static_cast<double>(carried) / inside;
}

std::vector<StereogramImage> animate(bool coherent, const StereogramSettings& settings,
                                     const ColourChoice& colours = dots()) {
  AnimationFrames maker(colours, settings, coherent);
  std::vector<StereogramImage> out;
  for (int k = 0; k < frames; ++k)
    out.push_back(maker.next(disc_and_box(k)));
  return out;
}

TEST(CoherentFrames, EachFrameIsTheStereogramOfItsOwnDepthInOrder) {
  for (const bool coherent : {true, false}) {
    const std::vector<StereogramImage> out = animate(coherent, settings_for_test());
    ASSERT_EQ(out.size(), static_cast<std::size_t>(frames));
    for (int k = 0; k < frames; ++k) {
      EXPECT_EQ(linked_share(out[k], disc_and_box(k)), 1.0) << "frame " << k;
      EXPECT_NEAR(disc_edge_seen_at(out[k]), disc_x(k) + disc_radius - 1, 1) << "frame " << k;
    }
  }
  // The first frame is the still of the same seed.
  const StereogramImage still = make_stereogram(disc_and_box(0), dots(), settings_for_test());
  EXPECT_EQ(animate(true, settings_for_test())[0].pixels, still.pixels);
}

TEST(CoherentFrames, DotsStayWhereTheSurfaceStays) {
  Kept coherent, fixed, fresh;
  double carried = 0, carried_fixed = 0;
  const std::vector<StereogramImage> a = animate(true, settings_for_test());
  const std::vector<StereogramImage> none = animate(false, settings_for_test());
  std::vector<StereogramImage> same_seed;
  for (int k = 0; k < frames; ++k)
    same_seed.push_back(make_stereogram(disc_and_box(k), dots(), settings_for_test()));
  for (int k = 1; k < frames; ++k) {
    count_kept(a[k - 1], disc_and_box(k - 1), a[k], disc_and_box(k), coherent);
    count_kept(none[k - 1], disc_and_box(k - 1), none[k], disc_and_box(k), fresh);
    count_kept(same_seed[k - 1], disc_and_box(k - 1), same_seed[k], disc_and_box(k), fixed);
    carried += disc_carried(a[k - 1], k - 1, a[k]) / (frames - 1);
    carried_fixed += disc_carried(same_seed[k - 1], k - 1, same_seed[k]) / (frames - 1);
  }
  std::printf(
      "kept in rows with a change: coherent %.1f%%, fixed seed %.1f%%, fresh seeds %.1f%%;"
      " rows without: %.1f%%; disc pixels carried %.1f%% (fixed seed %.1f%%)\n",
      100 * coherent.in_changed_rows(), 100 * fixed.in_changed_rows(),
      100 * fresh.in_changed_rows(), 100 * coherent.in_still_rows(), 100 * carried,
      100 * carried_fixed);
  ASSERT_GT(coherent.still_rows, 1000);
  ASSERT_GT(coherent.changed_rows, 1000);
  EXPECT_GE(coherent.in_still_rows(), 0.99);
  EXPECT_GE(coherent.in_changed_rows(), 0.70);
  EXPECT_GT(coherent.in_changed_rows(), fixed.in_changed_rows());
  EXPECT_GT(carried, 2 * carried_fixed);
  // Made afresh each frame, the dots boil: the measure can tell.
  EXPECT_LT(fresh.in_changed_rows(), 0.2);
  EXPECT_LT(fresh.in_still_rows(), 0.2);
}

// Of the pixel pairs 1 to 10 apart along the disc's rows (closer than any separation, so no link
// makes them alike), the share of one colour: chance, 1 in 256 grey levels, in a picture whose
// dots were never copied to places the depth does not link.
double short_repeats(const StereogramImage& image) {
  long pairs = 0, alike = 0;
  for (int y = 64 - disc_radius; y < 64 + disc_radius; ++y) {
    for (int x = 0; x + 10 < width; ++x) {
      for (int d = 1; d <= 10; ++d) {
        ++pairs;
        alike += same_colour(image, x, y, image, x + d, y);
      }
    }
  }
  return static_cast<double>(alike) / pairs;
}

TEST(CoherentFrames, CopiedDotsDoNotRepeatAlongTheRowFrameAfterFrame) {
  const std::vector<StereogramImage> out = animate(true, settings_for_test());
  EXPECT_LT(short_repeats(out[0]), 2.0 / 256);
  EXPECT_LT(short_repeats(out[frames - 1]), 2.0 / 256);
}

TEST(CoherentFrames, FramesDoNotDependOnThreadsAndEveryOptionStillLinks) {
  struct Case {
    const char* name;
    int oversample;
    int x_begin;
    bool tileable;
    int dot_size;
  };
  const Case cases[] = {
      {"plain", 1, 0, false, 1},
      {"oversampled", 3, 0, false, 1},
      {"from the middle", 1, 96, false, 1},
      {"tileable", 1, 0, true, 1},
      {"large dots", 1, 0, false, 3},
  };
  for (const Case& c : cases) {
    StereogramSettings one = settings_for_test(1);
    one.oversample = c.oversample;
    one.x_begin = c.x_begin;
    one.tileable = c.tileable;
    one.dot_size = c.dot_size;
    StereogramSettings many = one;
    many.threads = 5;
    const std::vector<StereogramImage> a = animate(true, one), b = animate(true, many);
    Kept kept;
    for (int k = 0; k < frames; ++k) {
      EXPECT_EQ(a[k].pixels, b[k].pixels) << c.name << " frame " << k;
      if (c.oversample == 1 && !c.tileable) {
        EXPECT_EQ(linked_share(a[k], disc_and_box(k)), 1.0) << c.name << " frame " << k;
      }
      if (k > 0) count_kept(a[k - 1], disc_and_box(k - 1), a[k], disc_and_box(k), kept);
    }
    EXPECT_GE(kept.in_still_rows(), 0.99) << c.name;
  }
}

TEST(CoherentFrames, PatternsAndMasksAreTheStills) {
  ColourChoice pattern;
  pattern.use_pattern = true;
  pattern.pattern.width = 50;
  pattern.pattern.height = 7;
  for (int i = 0; i < 350; ++i)
    pattern.pattern.pixels.push_back(
        Rgb{static_cast<std::uint8_t>(i * 37), static_cast<std::uint8_t>(i), 9});
  const std::vector<StereogramImage> out = animate(true, settings_for_test(), pattern);
  for (int k = 0; k < frames; ++k) {
    EXPECT_EQ(out[k].pixels, make_stereogram(disc_and_box(k), pattern, settings_for_test()).pixels);
  }
}

}  // namespace
}  // namespace rdot
