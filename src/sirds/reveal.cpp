// The method, in five steps.
//
// 0. The picture's colours as planes, smoothed by [1 2 1] / 4 across and down, so that noise,
//    dithering, JPEG blocks and the half-pixel misfit of a resized picture's copies weigh little.
// 1. The period range, from the picture's own autocorrelation. On a sample of rows (about 100 000
//    pixels), for each shift in half pixels from 4 to half the width (at most 1024; both sides
//    interpolated alike, at x + 1/4 and x + h/2 + 1/4): the share of windows of 8 pixels that
//    repeat there (their colours differ by under an eighth of what unrelated pixels do). A
//    stereogram repeats at the separations it uses, so the share rises there above its trend (its
//    median over h +- h/3). The shifts rising clearly above the noise (the spread of the falls
//    below the trend) around the narrowest strong one are the separations, less what chains of
//    links of several lengths add: sums of two (harmonics), faint a + b - c combinations, and lone
//    faint repeats far behind the strongest (the largest surface). A surface behind it whose
//    repeat stands out (holes in a near plane) stays. No rise: refused, not a stereogram.
// 2. Each row's separations, by matching and dynamic programming. For a pixel x and a candidate
//    separation s the pair is left = x - s/2, right = left + s (the pair's midpoint carries the
//    depth); the cost is the colour difference of the 7 x 3 windows around left and right, 1024 for
//    unrelated pixels. A dynamic programme along the row picks the separations of least total cost
//    plus a small charge for each step of one pixel and a larger one for a jump (a depth edge); the
//    chosen separation is refined to 1/16 pixel by a parabola through the costs at s - 1, s and
//    s + 1, so a resized picture reads as a finer or coarser period, never as its double. A run
//    that matches at no separation, beside a jump, is what one eye alone sees: it takes the
//    surface that repeats wider (the farther one wall-eyed; crossed pictures are made from the
//    flipped depth, so there the nearer one). A pixel is read when its pair explains it (cost under
//    600) and its window has detail; else it is unknown. Wide rows are matched in overlapping parts
//    when their scratch would pass the memory bound.
// 3. A vertical median over 5 rows removes the streaks left by rows treated apart; a pixel is
//    known when 3 of the 5 are. (Once trusted, separations are averaged along rows within 8
//    pixels between depth edges, so a slant read as whole-pixel terraces becomes a ramp.) The
//    stereogram's own area runs from the first to the last row (then column) of which half was
//    read: frames, title bars, plain borders and guide bands fall outside and are unknown.
// 4. Trust. The share of the area read and the share of read pixels whose own row agrees with the
//    median to a pixel measure the reading (their product is the confidence). It is trusted when
//    90% of the area is read, 90% of it agrees, and the separations read (1st to 99th percentile)
//    span a pixel or more; otherwise it is refused with the reason, or kept with a warning when
//    forced.
// 5. Depth from the separation by inverting the linking formula, z = (E - 2s) / (mu (E - s)),
//    with E twice the widest separation read unless given; crossed-eye pictures take 1 - z. The
//    grey map is z stretched over the depth range read, 255 nearest.
//
// Rows (steps 2 to 5) and shifts (step 1) are shared among threads; each result value is computed
// by one thread alone from the same inputs, so the output never depends on the thread count.
#include "sirds/reveal.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "base/uncleared_vector.h"
#include "base/worker_threads.h"

namespace rdot {
namespace {

// The picture's colours as planes of 8-bit samples: one (grey) or three (red, green, blue).
struct PlaneView;

struct Planes {
  int width = 0;
  int height = 0;
  int count = 0;
  UnclearedVector<std::uint8_t> data;
  const std::uint8_t* row(int plane, int y) const {
    return data.data() + (static_cast<std::size_t>(plane) * height + y) * width;
  }
  // Columns x0 .. x0 + columns - 1 of every row.
  PlaneView columns(int x0, int columns) const;
};

// A part of the planes' columns, which rows are matched in.
struct PlaneView {
  int width = 0;
  int height = 0;
  int count = 0;
  int stride = 0;
  const std::uint8_t* base = nullptr;
  const std::uint8_t* row(int plane, int y) const {
    return base + (static_cast<std::size_t>(plane) * height + y) * stride;
  }
};

PlaneView Planes::columns(int x0, int columns) const {
  return {columns, height, count, width, data.data() + x0};
}

// Calls work(i) for every i in [0, count) on up to `threads` threads.
void parallel_for(int count, int threads, const std::function<void(int)>& work) {
  threads = std::clamp(threads, 1, std::max(count, 1));
  if (threads == 1) {
    for (int i = 0; i < count; ++i)
      work(i);
    return;
  }
  std::atomic<int> next{0};
  const auto worker = [&] {
    for (int i = next++; i < count; i = next++)
      work(i);
  };
  run_on_threads(threads, [&](int) { worker(); });
}

// Calls work(first, last) for bands of rows covering [0, count), so that a thread can keep
// per-band scratch space.
void parallel_bands(int count, int threads, const std::function<void(int, int)>& work) {
  const int band = 8;
  parallel_for((count + band - 1) / band, threads,
               [&](int b) { work(b * band, std::min(count, (b + 1) * band)); });
}

// The picture's colour planes, smoothed by [1 2 1] / 4 across and down. Matching smoothed
// colours tolerates what pictures go through: noise, dithering and JPEG blocks are mostly finer
// than the smoothing, and the copies of a picture resized by any factor, which fall between
// pixels, differ far less once their finest detail is gone.
Planes split_planes(const PictureView& picture, int threads) {
  Planes planes;
  const int width = picture.width, height = picture.height;
  planes.width = width;
  planes.height = height;
  planes.count = picture.channels >= 3 ? 3 : 1;
  const std::size_t pixels = static_cast<std::size_t>(width) * height;
  UnclearedVector<std::uint8_t> across(pixels * planes.count);
  const int channels = picture.channels;
  parallel_bands(height, threads, [&](int first, int last) {
    for (int p = 0; p < planes.count; ++p) {
      for (int y = first; y < last; ++y) {
        const std::uint8_t* __restrict in =
            picture.samples.data() + static_cast<std::size_t>(y) * width * channels + p;
        std::uint8_t* __restrict out =
            across.data() + p * pixels + static_cast<std::size_t>(y) * width;
        for (int x = 0; x < width; ++x) {
          const int left = in[std::max(x - 1, 0) * channels];
          const int right = in[std::min(x + 1, width - 1) * channels];
          out[x] = static_cast<std::uint8_t>((left + 2 * in[x * channels] + right + 2) >> 2);
        }
      }
    }
  });
  planes.data.resize(pixels * planes.count);
  parallel_bands(height, threads, [&](int first, int last) {
    for (int p = 0; p < planes.count; ++p) {
      for (int y = first; y < last; ++y) {
        const std::uint8_t* __restrict up =
            across.data() + p * pixels + static_cast<std::size_t>(std::max(y - 1, 0)) * width;
        const std::uint8_t* __restrict mid =
            across.data() + p * pixels + static_cast<std::size_t>(y) * width;
        const std::uint8_t* __restrict down =
            across.data() + p * pixels +
            static_cast<std::size_t>(std::min(y + 1, height - 1)) * width;
        std::uint8_t* __restrict out =
            planes.data.data() + p * pixels + static_cast<std::size_t>(y) * width;
        for (int x = 0; x < width; ++x)
          out[x] = static_cast<std::uint8_t>((up[x] + 2 * mid[x] + down[x] + 2) >> 2);
      }
    }
  });
  return planes;
}

// ---- Step 1: the period range -------------------------------------------------------------------

struct PeriodRange {
  std::string refusal;
  int low = 0;  // the candidate separations searched per pixel: low..high
  int high = 0;
  double narrowest = 0;  // the narrowest and widest separations seen, to half a pixel
  double widest = 0;
  double main = 0;             // the separation that repeats most: the largest surface's
  double pair_difference = 0;  // the mean colour difference of two unrelated pixels
  std::string doubt;           // another reading that fits as well, if any
  // The range with a faint surface behind the largest one too (holes in a near plane, or a
  // chain's repeat): tried when the range without it leaves too much unread.
  double looser_narrowest = 0;
  double looser_widest = 0;
};

double median(std::vector<double> values) {
  const std::size_t mid = values.size() / 2;
  std::nth_element(values.begin(), values.begin() + mid, values.end());
  return values[mid];
}

// Shifts are counted in half pixels: a picture resized by any factor repeats between pixels.
constexpr int min_halves = 8;

// Row y's samples at x + 1/4 (odd shift false) or x + 3/4, by linear interpolation (times 4):
// a shift of h half pixels compares position x + 1/4 with x + h/2 + 1/4, both interpolated alike.
inline int quarter_sample(const std::uint8_t* row, int x, bool three_quarters) {
  return three_quarters ? row[x] + 3 * row[x + 1] : 3 * row[x] + row[x + 1];
}

// The rows sampled for the period: enough for about 100 000 pixels per shift, at least 24 (or
// all of them), spread evenly.
std::vector<int> sample_rows_of(const Planes& planes) {
  const int rows = std::min(planes.height, std::max(24, 131072 / planes.width));
  std::vector<int> sample_rows(rows);
  for (int i = 0; i < rows; ++i)
    sample_rows[i] =
        static_cast<int>((static_cast<std::int64_t>(2 * i + 1) * planes.height) / (2 * rows));
  return sample_rows;
}

// The typical colour difference of two unrelated pixels (summed over the planes): the median
// over the shifts of the mean difference, from a few rows.
double unrelated_difference(const Planes& planes, const std::vector<int>& sample_rows,
                            int max_shift, int threads) {
  const int rows = static_cast<int>(sample_rows.size());
  const int few = std::min(rows, 4);
  std::vector<double> difference(max_shift - 4 + 1);
  parallel_for(static_cast<int>(difference.size()), threads, [&](int k) {
    const int d = 4 + k;
    std::uint64_t sum = 0;
    for (int i = 0; i < few; ++i) {
      for (int p = 0; p < planes.count; ++p) {
        const std::uint8_t* row = planes.row(p, sample_rows[i * rows / few]);
        std::uint32_t row_sum = 0;
        for (int x = 0; x + d < planes.width; ++x)
          row_sum += static_cast<std::uint32_t>(std::abs(row[x] - row[x + d]));
        sum += row_sum;
      }
    }
    difference[k] = static_cast<double>(sum) / (static_cast<double>(planes.width - d) * few);
  });
  if (*std::max_element(difference.begin(), difference.end()) == 0) return 0;
  return median(difference);
}

// For each shift of h half pixels (min_halves + k): the share of the windows of 8 pixels that
// repeat there (their colours differ by less than an eighth of what unrelated pixels do), and how
// much they repeat, 1 for a copy falling to 0 at half the difference of unrelated pixels, which
// also counts the blended copies of an oversampled stereogram.
void repeat_shares(const Planes& planes, const std::vector<int>& sample_rows,
                   double pair_difference, int threads, std::vector<double>& repeats,
                   std::vector<double>& blended) {
  const int span = 8;
  const auto limit = static_cast<std::int32_t>(4 * pair_difference * span / 8);
  const auto blend_limit = static_cast<std::int32_t>(4 * pair_difference * span / 2);
  const int shifts = static_cast<int>(repeats.size());
  const int width = planes.width;
  // Each sampled row's samples at x + 1/4 and x + 3/4 (times 4), once for every shift.
  const std::size_t row_size = static_cast<std::size_t>(width - 1);
  std::vector<std::int16_t> quarters(sample_rows.size() * planes.count * 2 * row_size);
  const auto quarter_row = [&](std::size_t i, int p, bool three) {
    return quarters.data() + ((i * planes.count + p) * 2 + three) * row_size;
  };
  for (std::size_t i = 0; i < sample_rows.size(); ++i) {
    for (int p = 0; p < planes.count; ++p) {
      const std::uint8_t* row = planes.row(p, sample_rows[i]);
      for (int three = 0; three < 2; ++three) {
        std::int16_t* out = quarter_row(i, p, three);
        for (std::size_t x = 0; x < row_size; ++x)
          out[x] = static_cast<std::int16_t>(quarter_sample(row, static_cast<int>(x), three));
      }
    }
  }
  parallel_for(shifts, threads, [&](int k) {
    const int h = min_halves + k;
    const int d = h / 2;
    const bool odd = h % 2 != 0;
    const int pairs = width - d - 1;
    const int windows_in_row = pairs - span + 1;
    std::vector<std::uint16_t> pair(pairs);
    std::int64_t count = 0, blend = 0;
    for (std::size_t i = 0; i < sample_rows.size(); ++i) {
      std::fill(pair.begin(), pair.end(), 0);
      for (int p = 0; p < planes.count; ++p) {
        const std::int16_t* __restrict left = quarter_row(i, p, false);
        const std::int16_t* __restrict right = quarter_row(i, p, odd) + d;
        std::uint16_t* __restrict sum = pair.data();
        for (int x = 0; x < pairs; ++x)
          sum[x] = static_cast<std::uint16_t>(sum[x] + std::abs(left[x] - right[x]));
      }
      // The windows of 8 pairs, in a form that vectorises.
      const std::uint16_t* __restrict in = pair.data();
      std::int32_t row_count = 0, row_blend = 0;
      for (int x = 0; x < windows_in_row; ++x) {
        const std::int32_t window = in[x] + in[x + 1] + in[x + 2] + in[x + 3] + in[x + 4] +
                                    in[x + 5] + in[x + 6] + in[x + 7];
        row_count += window <= limit;
        row_blend += std::max(0, blend_limit - window);
      }
      count += row_count;
      blend += row_blend;
    }
    const double windows = static_cast<double>(windows_in_row) * sample_rows.size();
    repeats[k] = static_cast<double>(count) / windows;
    blended[k] = static_cast<double>(blend) / (windows * std::max<std::int32_t>(blend_limit, 1));
  });
}

// The rise of each shift's share above the trend of its neighbourhood (its median over h +- h/3),
// and the threshold a rise must pass to be a separation: well above the noise of the rises, which
// the shifts falling below the centre show (repeats only ever rise, so a fall is noise alone).
std::vector<double> rises_above_trend(const std::vector<double>& repeats, double& threshold) {
  const int shifts = static_cast<int>(repeats.size());
  std::vector<double> dip(shifts, 0.0);
  for (int k = 0; k < shifts; ++k) {
    const int h = min_halves + k;
    const int reach = std::min({std::max(8, h / 3), k, shifts - 1 - k});
    dip[k] = repeats[k] - median(std::vector<double>(repeats.begin() + k - reach,
                                                     repeats.begin() + k + reach + 1));
  }
  const double centre = median(dip);
  std::vector<double> deviations;
  for (int k = 0; k < shifts; ++k) {
    if (dip[k] <= centre) deviations.push_back(centre - dip[k]);
  }
  const double noise = 1.4826 * median(deviations);
  threshold = centre + std::max(0.004, 6 * noise);
  return dip;
}

// The shifts (in half pixels) whose rise passes the threshold.
std::vector<int> rising_shifts(const std::vector<double>& dip, double threshold) {
  std::vector<int> rising;
  for (int k = 0; k < static_cast<int>(dip.size()); ++k) {
    if (dip[k] >= threshold) rising.push_back(min_halves + k);
  }
  return rising;
}

// Chains of links of several lengths repeat at combinations of them too. Sums of two (harmonics)
// are never separations themselves within the range searched: dropped. a + b - c may be one,
// unless it rises far less (under a quarter) than a, b and c. Strongest first.
std::vector<int> without_combinations(std::vector<int> peaks,
                                      const std::function<double(int)>& rise) {
  std::vector<int> kept;
  for (const int h : peaks) {
    bool harmonic = false;
    for (std::size_t i = 0; i < kept.size() && !harmonic; ++i) {
      for (std::size_t j = i; j < kept.size() && !harmonic; ++j)
        harmonic = std::abs(kept[i] + kept[j] - h) <= 2;
    }
    if (!harmonic) kept.push_back(h);
  }
  std::stable_sort(kept.begin(), kept.end(), [&](int x, int y) { return rise(x) > rise(y); });
  std::vector<int> strong;
  for (const int h : kept) {
    bool combination = false;
    for (std::size_t i = 0; i < strong.size() && !combination; ++i) {
      for (std::size_t j = 0; j < strong.size() && !combination; ++j) {
        for (std::size_t k = 0; k < strong.size() && !combination; ++k) {
          if (k == i || k == j) continue;
          const int a = strong[i], b = strong[j], c = strong[k];
          combination = std::abs(a + b - c - h) <= 2 &&
                        rise(h) < 0.25 * std::min({rise(a), rise(b), rise(c)});
        }
      }
    }
    if (!combination) strong.push_back(h);
  }
  return strong;  // strongest first
}

// The rises of the shares above their trend, shift by shift (h in half pixels).
struct Rises {
  std::vector<double> dip;  // index h - min_halves
  double threshold = 0;
  int shifts() const { return static_cast<int>(dip.size()); }
  double rise(int h) const { return dip[h - min_halves]; }
  // A separation between two shifts lifts both: a peak's strength is its rise and its larger
  // neighbour's.
  double strength(int h) const {
    const int k = h - min_halves;
    return dip[k] + std::max(k > 0 ? dip[k - 1] : 0.0, k + 1 < shifts() ? dip[k + 1] : 0.0);
  }
  // The rises within a pixel of index k: a picture resized without filtering repeats around its
  // period over a few shifts.
  double clump(int k) const {
    double sum = 0;
    for (int j = std::max(0, k - 2); j <= std::min(shifts() - 1, k + 2); ++j)
      sum += std::max(0.0, dip[j]);
    return sum;
  }
};

// The anchor of the separations (in half pixels), or 0 for none: the narrowest rising shift that
// rises at least a quarter as much as the strongest (a pattern's own faint repeats fall short of
// it). A strongest repeat whose half or third repeats too (over a few shifts) is a multiple of
// the period, exact where the period itself falls between pixels: then the clumps are compared
// with the half's or the third's.
int find_anchor(const Rises& r, const std::vector<int>& rising) {
  const int shifts = r.shifts();
  const double strongest = *std::max_element(r.dip.begin(), r.dip.end());
  if (strongest < 0.02) return 0;
  int at_strongest = 0;
  for (int k = 0; k < shifts; ++k)
    if (r.clump(k) > r.clump(at_strongest)) at_strongest = k;
  double reference = 0;
  for (const int part : {3, 2}) {
    const int k0 = (min_halves + at_strongest) / part - min_halves;
    for (int k = std::max(0, k0 - 2); k <= std::min(shifts - 1, k0 + 2); ++k)
      reference = std::max(reference, r.clump(k));
    if (reference >= r.clump(at_strongest) / 12 && reference >= 0.02) break;
    reference = 0;
  }
  for (const int h : rising) {
    if (reference > 0 ? r.clump(h - min_halves) >= reference / 4 : r.rise(h) >= strongest / 4)
      return h;
  }
  return 0;
}

// From the strongest (main, the largest surface, usually the far plane) the separations that
// follow it, sorted ascending: nearer ones all, farther ones while they follow without a wide gap
// or rise at least `share` as much (a lone faint repeat far behind is a pattern's or a chain's,
// not a surface's). The first and last kept.
std::pair<int, int> surface_extent(const Rises& r, const std::vector<int>& sorted, int main,
                                   bool cross_eyed, double share) {
  const int gap = std::max(12, main / 6);
  const auto joins = [&](int a, int b) {
    return std::abs(b - a) <= gap || r.strength(b) >= r.strength(main) * share;
  };
  std::size_t first = std::find(sorted.begin(), sorted.end(), main) - sorted.begin();
  std::size_t last = first;
  if (!cross_eyed) {
    first = 0;
    while (last + 1 < sorted.size() && joins(sorted[last], sorted[last + 1]))
      ++last;
  } else {
    last = sorted.size() - 1;
    while (first > 0 && joins(sorted[first], sorted[first - 1]))
      --first;
  }
  return {sorted[first], sorted[last]};
}

// A repeat as strong as the largest surface's that the separations first..last do not explain
// (as multiples: chains of links) is another reading of the picture: a line saying so, or "".
std::string unexplained_repeat(const Rises& r, const std::vector<int>& rising, int first, int last,
                               int main) {
  for (const int h : rising) {
    if (h <= last + 4 || r.strength(h) < r.strength(main) / 2) continue;
    bool chained = false;
    for (int k = 2; k * first <= h + 3 && !chained; ++k)
      chained = h <= k * last + 3;
    if (!chained) {
      char line[120];
      std::snprintf(line, sizeof line,
                    "several periods fit equally: the picture repeats at %.1f and %.1f pixels",
                    main / 2.0, h / 2.0);
      return line;
    }
  }
  return "";
}

// The separations from one measure of the repeats. They reach from 1/1.75 to 1.75 times the
// anchor: the widest range that a depth range of up to 0.6 of the viewing distance gives.
PeriodRange choose_separations(const PeriodRange& base, const std::vector<double>& repeats,
                               int max_shift, bool cross_eyed) {
  PeriodRange chosen = base;
  Rises r;
  r.dip = rises_above_trend(repeats, r.threshold);
  const std::vector<int> rising = rising_shifts(r.dip, r.threshold);
  const int anchor = r.dip.empty() ? 0 : find_anchor(r, rising);
  if (anchor == 0) {
    chosen.refusal = "not a stereogram: no repeating period found";
    return chosen;
  }
  std::vector<int> window = rising;
  std::erase_if(window, [&](int h) { return h * 1.75 <= anchor || h >= anchor * 1.75; });
  const std::vector<int> strong = without_combinations(window, [&](int h) { return r.rise(h); });
  const int main = strong.front();
  std::vector<int> sorted = strong;
  std::sort(sorted.begin(), sorted.end());
  // A fainter surface behind the largest may still be one of its own (holes in a near plane):
  // kept for a second try.
  const auto [looser_first, looser_last] = surface_extent(r, sorted, main, cross_eyed, 1.0 / 32);
  chosen.looser_narrowest = looser_first / 2.0;
  chosen.looser_widest = looser_last / 2.0;
  const auto [first, last] = surface_extent(r, sorted, main, cross_eyed, 1.0 / 4);
  chosen.narrowest = first / 2.0;
  chosen.widest = last / 2.0;
  chosen.main = main / 2.0;
  chosen.doubt = unexplained_repeat(r, rising, first, last, main);
  chosen.low = std::max(4, static_cast<int>(std::floor(chosen.narrowest)) - 2);
  chosen.high = std::min(max_shift, static_cast<int>(std::ceil(chosen.widest)) + 2);
  return chosen;
}

// Step 1 whole: the range of separations the picture repeats at, or why there is none.
PeriodRange find_period_range(const Planes& planes, bool cross_eyed, int threads) {
  PeriodRange range;
  const int max_shift = std::min(planes.width / 2, 1024);
  if (max_shift < 8 || planes.height < 1) {
    range.refusal = "not a stereogram: the picture is too small to hold a repeating pattern";
    return range;
  }
  const std::vector<int> sample_rows = sample_rows_of(planes);
  range.pair_difference = unrelated_difference(planes, sample_rows, max_shift, threads);
  if (range.pair_difference == 0) {
    range.refusal = "not a stereogram: the picture is blank, no repeating period found";
    return range;
  }
  const int shifts = 2 * max_shift - min_halves + 1;
  std::vector<double> repeats(shifts), blended(shifts);
  repeat_shares(planes, sample_rows, range.pair_difference, threads, repeats, blended);
  // Copies first; when they show one separation alone (a flat picture), the blended measure may
  // show the sub-pixel ones around it.
  PeriodRange by_copies = choose_separations(range, repeats, max_shift, cross_eyed);
  if (!by_copies.refusal.empty()) return by_copies;
  const PeriodRange by_blends = choose_separations(range, blended, max_shift, cross_eyed);
  if (!by_blends.refusal.empty()) return by_copies;
  if (by_copies.widest - by_copies.narrowest <= 1) {
    if (by_blends.widest - by_blends.narrowest > 1) return by_blends;
    return by_copies;
  }
  // Copies that jump by a pixel (a picture resized by taking the nearest pixel) repeat exactly
  // at few of a surface's separations: blends show the nearer ones the copies miss, beside the
  // same far plane.
  const double far_copies = cross_eyed ? by_copies.narrowest : by_copies.widest;
  const double far_blends = cross_eyed ? by_blends.narrowest : by_blends.widest;
  if (std::abs(far_copies - far_blends) <= 1.5) {
    if (!cross_eyed && by_blends.narrowest < by_copies.narrowest) {
      by_copies.narrowest = by_blends.narrowest;
      by_copies.low = by_blends.low;
    }
    if (cross_eyed && by_blends.widest > by_copies.widest) {
      by_copies.widest = by_blends.widest;
      by_copies.high = by_blends.high;
    }
  }
  return by_copies;
}

// ---- Step 2: separations along each row ---------------------------------------------------------

constexpr int window_reach = 3;  // the window spans 2 * 3 + 1 pixels of each of 3 rows
// Costs are whole numbers, 1024 for the windows of two unrelated pixels, 0 for a perfect match.
constexpr std::int32_t unrelated_cost = 1024;
constexpr std::int32_t step_charge = 8;   // for a change of separation by one pixel
constexpr std::int32_t jump_charge = 72;  // for any larger change: a depth edge
constexpr std::int32_t confident_cost = 256;
// Below this the pixel's pair explains it well enough for its depth to count as read.
constexpr std::int32_t readable_cost = 600;
constexpr std::int32_t unreachable = std::int32_t{1} << 29;

struct RowScratch {
  // Per source row, the colour differences of each candidate's pairs, for the last three rows
  // used (slot r % 3 holds row r): candidates x width each.
  std::vector<std::uint16_t> single[3];
  int held[3] = {-1, -1, -1};
  std::vector<std::uint16_t> pair_difference;  // the three rows' sum, for one candidate
  std::vector<std::int32_t> cost_rows;         // candidates x width
  // width x (candidates + 2): each pixel's candidates, padded both sides
  std::vector<std::int32_t> cost;
  std::vector<std::int32_t> total;     // the same shape: the programme's best totals
  std::vector<std::int32_t> cheapest;  // per pixel: the least of its totals
  std::vector<char> matched;           // per pixel: its chosen pair matches
};

// out[l] = sum over the planes of |row[l] - row[l + d]| for each candidate d, l < width - d.
void single_row_differences(const PlaneView& planes, const PeriodRange& range, int r,
                            std::uint16_t* out) {
  const int width = planes.width;
  for (int d = range.low; d <= range.high; ++d, out += width) {
    const int pairs = width - d;
    std::fill(out, out + width, 0);
    for (int p = 0; p < planes.count; ++p) {
      const std::uint8_t* __restrict row = planes.row(p, r);
      const std::uint8_t* __restrict shifted = row + d;
      std::uint16_t* __restrict sum = out;
      for (int l = 0; l < pairs; ++l) {
        const std::uint8_t a = row[l], b = shifted[l];
        sum[l] = static_cast<std::uint16_t>(sum[l] + (a > b ? a - b : b - a));
      }
    }
  }
}

// The best total before adding the cost at a pixel, for candidate c, from the totals of the pixel
// before (padded with unreachable at both ends) and the least of them.
inline std::int32_t step_total(const std::int32_t* previous, int c, std::int32_t cheapest) {
  return std::min({previous[c], std::min(previous[c - 1], previous[c + 1]) + step_charge,
                   cheapest + jump_charge});
}

// A window without detail (a plain border, a frame, a flat band) matches at every separation
// and tells nothing: its pixels are unknown. Detail is the colour change between neighbours over
// the 7 x 3 window, against a 25th of what unrelated pixels differ by.
void mark_featureless(const PlaneView& planes, const PeriodRange& range, int y,
                      std::uint8_t* known) {
  const int width = planes.width;
  const int rows[3] = {std::max(0, y - 1), y, std::min(planes.height - 1, y + 1)};
  std::vector<std::uint16_t> change(width, 0);
  for (int p = 0; p < planes.count; ++p) {
    for (const int r : rows) {
      const std::uint8_t* row = planes.row(p, r);
      for (int x = 0; x + 1 < width; ++x)
        change[x] = static_cast<std::uint16_t>(change[x] + std::abs(row[x + 1] - row[x]));
    }
  }
  const double least = 0.04 * range.pair_difference * 3 * (2 * window_reach + 1);
  std::uint32_t window = 0;
  for (int x = 0; x < width + window_reach; ++x) {
    if (x < width) window += change[x];
    if (x >= 2 * window_reach + 1) window -= change[x - 2 * window_reach - 1];
    const int centre = x - window_reach;
    if (centre >= 0 && window < least) known[centre] = 0;
  }
}

// Row y's costs for every pixel and candidate, in s.cost (each pixel's candidates side by side,
// padded both sides): the windows' colour difference, that of unrelated pixels where no pair fits.
void row_costs(const PlaneView& planes, const PeriodRange& range, int y, RowScratch& s) {
  const int width = planes.width;
  const int candidates = range.high - range.low + 1;
  const int stride = candidates + 2;
  const int rows[3] = {std::max(0, y - 1), y, std::min(planes.height - 1, y + 1)};
  const int window = 2 * window_reach + 1;
  const float unit =
      static_cast<float>(unrelated_cost / (3.0 * window * std::max(range.pair_difference, 1e-3)));
  const std::size_t plane_size = static_cast<std::size_t>(candidates) * width;
  s.pair_difference.resize(width);
  s.cost_rows.resize(plane_size);
  s.cost.resize(static_cast<std::size_t>(stride) * width);
  s.total.resize(static_cast<std::size_t>(stride) * width);
  s.cheapest.resize(width);
  s.matched.resize(width);
  for (int r : rows) {
    if (s.held[r % 3] == r) continue;
    s.single[r % 3].resize(plane_size);
    single_row_differences(planes, range, r, s.single[r % 3].data());
    s.held[r % 3] = r;
  }

  // The costs: the windows' difference; where there is no pair, that of unrelated pixels.
  for (int c = 0; c < candidates; ++c) {
    const int d = range.low + c;
    const int pairs = width - d;  // left ends 0 .. pairs - 1
    const std::size_t at = static_cast<std::size_t>(c) * width;
    {
      const std::uint16_t* __restrict a = s.single[rows[0] % 3].data() + at;
      const std::uint16_t* __restrict b = s.single[rows[1] % 3].data() + at;
      const std::uint16_t* __restrict e = s.single[rows[2] % 3].data() + at;
      std::uint16_t* __restrict sum = s.pair_difference.data();
      for (int l = 0; l < pairs; ++l)
        sum[l] = static_cast<std::uint16_t>(a[l] + b[l] + e[l]);
    }
    const std::uint16_t* pd = s.pair_difference.data();
    std::int32_t* cost = s.cost_rows.data() + at;
    // Pixel x pairs left end x - d/2; near the ends of the row the window is cut short.
    const int half = d / 2;
    const auto window_cost = [&](int x) {
      const int left = x - half;
      if (left < 0 || left >= pairs) return unrelated_cost;
      const int from = std::max(0, left - window_reach);
      const int to = std::min(pairs, left + window_reach + 1);
      std::uint32_t total = 0;
      for (int l = from; l < to; ++l)
        total += pd[l];
      return static_cast<std::int32_t>(static_cast<float>(total) * unit * window /
                                       static_cast<float>(to - from));
    };
    const int whole_from = std::min(width, half + window_reach);
    const int whole_to = std::max(whole_from, half + pairs - window_reach);
    for (int x = 0; x < whole_from; ++x)
      cost[x] = window_cost(x);
    // The whole windows: 7 neighbours summed, in a form that vectorises.
    const std::uint16_t* __restrict in = pd + (whole_from - half - window_reach);
    std::int32_t* __restrict out = cost + whole_from;
    for (int i = 0; i < whole_to - whole_from; ++i) {
      const std::uint32_t total = static_cast<std::uint32_t>(in[i]) + in[i + 1] + in[i + 2] +
                                  in[i + 3] + in[i + 4] + in[i + 5] + in[i + 6];
      out[i] = static_cast<std::int32_t>(static_cast<float>(total) * unit);
    }
    for (int x = whole_to; x < width; ++x)
      cost[x] = window_cost(x);
  }
  // Each pixel's candidates side by side for the programme, a block of pixels at a time so that
  // the block stays in the cache.
  for (int block = 0; block < width; block += 64) {
    const int block_end = std::min(width, block + 64);
    for (int c = 0; c < candidates; ++c) {
      const std::int32_t* row = s.cost_rows.data() + static_cast<std::size_t>(c) * width;
      for (int x = block; x < block_end; ++x)
        s.cost[static_cast<std::size_t>(x) * stride + 1 + c] = row[x];
    }
  }
}

// The dynamic programme along the row, forward: totals only. The way back recomputes which
// predecessor gave each total, with the same arithmetic, so that no choices need storing.
void forward_pass(int width, int candidates, RowScratch& s) {
  const int stride = candidates + 2;
  for (int x = 0; x < width; ++x) {
    std::int32_t* total = s.total.data() + static_cast<std::size_t>(x) * stride;
    const std::int32_t* cost = s.cost.data() + static_cast<std::size_t>(x) * stride;
    total[0] = total[candidates + 1] = unreachable;
    if (x == 0) {
      for (int c = 1; c <= candidates; ++c)
        total[c] = cost[c];
    } else {
      const std::int32_t* previous = total - stride;
      const std::int32_t cheapest = s.cheapest[x - 1];
      for (int c = 1; c <= candidates; ++c)
        total[c] = step_total(previous, c, cheapest) + cost[c];
    }
    std::int32_t least = unreachable;
    for (int c = 1; c <= candidates; ++c)
      least = std::min(least, total[c]);
    s.cheapest[x] = least;
  }
}

// The way back: each pixel's separation (in 1/16 pixel, refined by a parabola) and whether it
// was read (2 matched confidently, 1 read, 0 not).
void trace_back(const PeriodRange& range, int width, RowScratch& s, std::uint16_t* separation,
                std::uint8_t* known) {
  const int candidates = range.high - range.low + 1;
  const int stride = candidates + 2;
  const std::int32_t* last = s.total.data() + static_cast<std::size_t>(width - 1) * stride;
  int c =
      static_cast<int>(std::find(last + 1, last + 1 + candidates, s.cheapest[width - 1]) - last);
  for (int x = width - 1; x >= 0; --x) {
    const std::int32_t* cost = s.cost.data() + static_cast<std::size_t>(x) * stride;
    double offset = 0;
    if (c > 1 && c < candidates) {
      const double before = cost[c - 1], here = cost[c], after = cost[c + 1];
      const double curvature = before - 2 * here + after;
      if (curvature > 0) offset = std::clamp(0.5 * (before - after) / curvature, -0.5, 0.5);
    }
    separation[x] = static_cast<std::uint16_t>(std::lround((range.low + c - 1 + offset) * 16));
    s.matched[x] = cost[c] < confident_cost;
    known[x] = s.matched[x] ? 2 : cost[c] < readable_cost ? 1 : 0;
    if (x == 0) break;
    // The predecessor, in the order of preference: the same separation, one narrower, one wider,
    // then a jump from the cheapest.
    const std::int32_t* previous = s.total.data() + static_cast<std::size_t>(x - 1) * stride;
    const std::int32_t cheapest = s.cheapest[x - 1];
    const std::int32_t best = step_total(previous, c, cheapest);
    if (previous[c] == best) continue;
    if (previous[c - 1] + step_charge == best) {
      --c;
    } else if (previous[c + 1] + step_charge == best) {
      ++c;
    } else {
      c = static_cast<int>(std::find(previous + 1, previous + 1 + candidates, cheapest) - previous);
    }
  }
}

// A run of pixels that match at no separation is what one eye alone sees beside a depth edge:
// it belongs to the surface that repeats wider. Wall-eyed that is the farther one; crossed
// pictures are made as wall-eyed ones of the flipped depth, so there it is the nearer one.
// Between two parts of one surface, a run too narrow for the widest surface to be seen by both
// eyes (a gap between near strokes; crossed, a thin near stroke) is that surface: a view from
// within about its separation's difference of either edge is hidden.
void fill_one_eye_runs(const PeriodRange& range, int width, const RowScratch& s,
                       std::uint16_t* separation, std::uint8_t* known) {
  const int widest = static_cast<int>(std::lround(16 * range.widest));
  constexpr int slack = 16 * (2 * window_reach + 2);
  for (int x = 0; x < width;) {
    if (s.matched[x]) {
      ++x;
      continue;
    }
    int end = x;
    while (end < width && !s.matched[end])
      ++end;
    if (x > 0 && end < width) {
      const int left = separation[x - 1], right = separation[end];
      const int jump = std::abs(left - right), run = (end - x) * 16;
      int fill = -1;
      // Beside a jump such a run is about as wide as the jump.
      if (jump > 4 * 16 && run <= jump + slack) fill = std::max(left, right);
      const int depth = widest - std::max(left, right);
      // A hidden view leaves pixels that no pair explains, whose best pairs wander; damage
      // leaves the surface's own pairs the best, though they match less well.
      const auto own = std::count_if(separation + x, separation + end,
                                     [&](int v) { return std::abs(v - left) <= 16; });
      if (jump <= 16 && depth > 4 * 16 && run <= 2 * depth + slack && end - x > 2 * window_reach &&
          4 * own <= end - x)
        fill = widest;
      if (fill >= 0) {
        std::fill(separation + x, separation + end, static_cast<std::uint16_t>(fill));
        std::fill(known + x, known + end, 1);
      }
    }
    x = end;
  }
}

// Near the left and right edges the widest pairs leave the picture and nothing tells the depth
// there: those pixels take the separation of the nearest pixel where every pair fits.
void fill_row_ends(const PeriodRange& range, int width, std::uint16_t* separation,
                   std::uint8_t* known) {
  const int first_whole = range.high / 2;
  const int last_whole = width - 1 - (range.high - range.high / 2);
  if (first_whole <= last_whole) {
    std::fill(separation, separation + first_whole, separation[first_whole]);
    std::fill(separation + last_whole + 1, separation + width, separation[last_whole]);
    std::fill(known, known + first_whole, known[first_whole]);
    std::fill(known + last_whole + 1, known + width, known[last_whole]);
  }
}

// Fills separation (width values in 1/16 pixel) and known for row y.
void reveal_row(const PlaneView& planes, const PeriodRange& range, int y, RowScratch& s,
                std::uint16_t* separation, std::uint8_t* known) {
  row_costs(planes, range, y, s);
  forward_pass(planes.width, range.high - range.low + 1, s);
  trace_back(range, planes.width, s, separation, known);
  fill_one_eye_runs(range, planes.width, s, separation, known);
  fill_row_ends(range, planes.width, separation, known);
  mark_featureless(planes, range, y, known);
}

// The bytes one thread's row scratch takes for each pixel of a row and candidate separation.
constexpr std::size_t scratch_per_cell = 3 * sizeof(std::uint16_t) + 3 * sizeof(std::int32_t);

// Step 2 for every row: each pixel's separation in 1/16 pixel and whether it was read (2 matched
// confidently, 1 read, 0 not). The scratch of a row grows with its width times the candidates;
// so that memory stays within a bound set by the picture's size (32 MiB and 8 bytes a pixel),
// fewer threads work, and wide rows are matched in overlapping parts, each part's middle kept.
void reveal_rows(const Planes& planes, const PeriodRange& range, int threads,
                 UnclearedVector<std::uint16_t>& raw, UnclearedVector<std::uint8_t>& seen) {
  const int width = planes.width, height = planes.height;
  const std::size_t per_column =
      static_cast<std::size_t>(range.high - range.low + 3) * scratch_per_cell;
  const std::size_t budget = (std::size_t{32} << 20) + 8 * static_cast<std::size_t>(width) * height;
  // The overlap: wide enough for every pair and window of the part's middle.
  const int margin = range.high + 2 * window_reach + 4;
  const int bands = (height + 7) / 8;
  threads = std::clamp(threads, 1, bands);
  int part = width;  // the middle of each part, in columns
  while (threads > 1 && static_cast<std::size_t>(threads) * per_column * width > budget)
    --threads;
  if (per_column * width > budget) {
    part = std::max(margin, static_cast<int>(budget / per_column) - 2 * margin);
  }
  const int parts = (width + part - 1) / part;
  parallel_for(bands * parts, threads, [&](int job) {
    const int band = job / parts, piece = job % parts;
    const int from = piece * part, to = std::min(width, from + part);
    const int x0 = parts == 1 ? 0 : std::max(0, from - margin);
    const int x1 = parts == 1 ? width : std::min(width, to + margin);
    const PlaneView view = planes.columns(x0, x1 - x0);
    RowScratch scratch;  // rows of a band share their source rows' differences
    std::vector<std::uint16_t> separation(x1 - x0);
    std::vector<std::uint8_t> known(x1 - x0);
    for (int y = band * 8; y < std::min(height, band * 8 + 8); ++y) {
      reveal_row(view, range, y, scratch, separation.data(), known.data());
      const std::size_t row = std::size_t{1} * y * width;
      std::copy(separation.begin() + (from - x0), separation.begin() + (to - x0),
                raw.begin() + static_cast<std::ptrdiff_t>(row + from));
      std::copy(known.begin() + (from - x0), known.begin() + (to - x0),
                seen.begin() + static_cast<std::ptrdiff_t>(row + from));
    }
  });
}

// ---- Step 3: rows joined ------------------------------------------------------------------------

// Along each row, between depth edges (over a pixel and a half within 3 pixels), each read pixel
// takes the mean separation of the read pixels within 8 of it: a slant in a resized picture, whose
// copies match best at a few whole separations, reads as the ramp it is; flat surfaces stay.
void smooth_along_rows(UnclearedVector<std::uint16_t>& separation,
                       const UnclearedVector<std::uint8_t>& known, int width, int height,
                       int threads) {
  constexpr int reach = 8, edge = 24;
  parallel_bands(height, threads, [&](int first, int last) {
    std::vector<std::int64_t> sum(width + 1), count(width + 1);
    std::vector<std::uint16_t> out(width);
    for (int y = first; y < last; ++y) {
      std::uint16_t* row = separation.data() + std::size_t{1} * y * width;
      const std::uint8_t* read = known.data() + std::size_t{1} * y * width;
      for (int x = 0; x < width; ++x) {
        sum[x + 1] = sum[x] + (read[x] ? row[x] : 0);
        count[x + 1] = count[x] + (read[x] ? 1 : 0);
      }
      for (int x = 0; x < width;) {
        // A segment of read pixels without a depth edge (over 1.5 pixels within 3): [x, end).
        int end = x + 1;
        while (end < width && read[end] && read[end - 1] &&
               std::abs(row[std::min(end + 1, width - 1)] - row[std::max(end - 2, 0)]) <= edge)
          ++end;
        for (int i = x; i < end; ++i) {
          const int from = std::max(x, i - reach), to = std::min(end, i + reach + 1);
          const std::int64_t n = count[to] - count[from];
          out[i] = n > 0 && read[i] ? static_cast<std::uint16_t>((sum[to] - sum[from] + n / 2) / n)
                                    : row[i];
        }
        x = end;
      }
      std::copy(out.begin(), out.end(), row);
    }
  });
}

// The median over 5 rows of each pixel's separation, and known where at least 3 of the 5 are.
void vertical_median(const UnclearedVector<std::uint16_t>& raw,
                     const UnclearedVector<std::uint8_t>& seen, int width, int height, int threads,
                     UnclearedVector<std::uint16_t>& out, UnclearedVector<std::uint8_t>& known) {
  out.resize(raw.size());
  known.resize(raw.size());
  parallel_bands(height, threads, [&](int first, int last) {
    std::uint16_t column[5];
    for (int y = first; y < last; ++y) {
      const std::size_t row = std::size_t{1} * y * width;
      if (y >= 2 && y + 2 < height) {
        // The median of five by a fixed network of minima and maxima, which vectorises.
        const std::uint16_t* __restrict a = raw.data() + row - 2 * std::size_t{1} * width;
        const std::uint16_t* __restrict b = a + width;
        const std::uint16_t* __restrict c = b + width;
        const std::uint16_t* __restrict d = c + width;
        const std::uint16_t* __restrict e = d + width;
        const std::uint8_t* __restrict v = seen.data() + row - 2 * std::size_t{1} * width;
        std::uint16_t* __restrict to = out.data() + row;
        std::uint8_t* __restrict k = known.data() + row;
        for (int x = 0; x < width; ++x) {
          const std::uint16_t f = std::max(std::min(a[x], b[x]), std::min(c[x], d[x]));
          const std::uint16_t g = std::min(std::max(a[x], b[x]), std::max(c[x], d[x]));
          to[x] = std::max(std::min(e[x], f), std::min(std::max(e[x], f), g));
          const int votes =
              v[x] + v[x + width] + v[x + 2 * width] + v[x + 3 * width] + v[x + 4 * width];
          k[x] = votes >= 3;
        }
        continue;
      }
      const int from = std::max(0, y - 2), to = std::min(height - 1, y + 2);
      for (int x = 0; x < width; ++x) {
        int n = 0, votes = 0;
        for (int r = from; r <= to; ++r) {
          column[n++] = raw[std::size_t{1} * r * width + x];
          votes += seen[std::size_t{1} * r * width + x] != 0;
        }
        std::nth_element(column, column + n / 2, column + n);
        out[row + x] = column[n / 2];
        known[row + x] = 2 * votes > n;
      }
    }
  });
}

struct Region {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // [x0, x1) x [y0, y1)
  std::int64_t area() const { return std::int64_t{x1 - x0} * (y1 - y0); }
};

// From the first to one past the last index whose count reaches half of `of`.
std::pair<int, int> readable_span(const std::vector<int>& counts, int of) {
  const int n = static_cast<int>(counts.size());
  int first = 0, last = n;
  while (first < n && 2 * counts[first] < of)
    ++first;
  while (last > first && 2 * counts[last - 1] < of)
    --last;
  return {first, last};
}

// The stereogram's own area: from the first to the last row of which at least half was read,
// then within those rows from the first to the last such column. Frames, title bars, plain borders
// and guide bands fall outside; everything there is unknown.
Region stereogram_region(UnclearedVector<std::uint8_t>& known, int width, int height, int threads) {
  std::vector<int> per_row(height, 0);
  parallel_bands(height, threads, [&](int first, int last) {
    for (int y = first; y < last; ++y)
      per_row[y] = static_cast<int>(std::count_if(
          known.begin() + std::ptrdiff_t{1} * y * width,
          known.begin() + std::ptrdiff_t{1} * (y + 1) * width, [](std::uint8_t k) { return k; }));
  });
  // Plain names, not structured bindings, since the lambdas below capture them.
  const std::pair<int, int> rows = readable_span(per_row, width);
  const int y0 = rows.first, y1 = rows.second;
  // Columns in strips, each strip summed down the rows by one thread.
  std::vector<int> per_column(width, 0);
  const int strip = 256;
  parallel_for((width + strip - 1) / strip, threads, [&](int i) {
    const int from = i * strip, to = std::min(width, from + strip);
    for (int y = y0; y < y1; ++y)
      for (int x = from; x < to; ++x)
        per_column[x] += known[std::size_t{1} * y * width + x];
  });
  const std::pair<int, int> columns = readable_span(per_column, y1 - y0);
  const int x0 = columns.first, x1 = columns.second;
  const Region region{x0, y0, x1, y1};
  parallel_bands(height, threads, [&](int first, int last) {
    for (int y = first; y < last; ++y) {
      std::uint8_t* row = known.data() + std::size_t{1} * y * width;
      if (y < y0 || y >= y1) {
        std::fill(row, row + width, 0);
        continue;
      }
      std::fill(row, row + x0, 0);
      std::fill(row + x1, row + width, 0);
    }
  });
  return region;
}

// ---- Trust --------------------------------------------------------------------------------------

struct Reading {
  double read = 0;        // the share of the stereogram's area whose depth was read
  double consistent = 0;  // the share of read pixels whose row agrees with its neighbours
  double narrowest = 0;   // the separations read, from 1/100 to 99/100 of them
  double widest = 0;
  // Whether over 1/100 of the read pixels, and twice as many as a pixel further in, lie within
  // half a pixel of the narrowest or the widest candidate: the surface runs on past the range
  // searched (a slant, most often).
  bool clipped_low = false;
  bool clipped_high = false;
};

Reading measure_reading(const UnclearedVector<std::uint16_t>& raw,
                        const UnclearedVector<std::uint16_t>& joined,
                        const UnclearedVector<std::uint8_t>& known, const Region& region, int width,
                        int low, int high, int threads) {
  Reading reading;
  // Separations in 1/16 pixel reach at most half a pixel over the widest candidate.
  const std::size_t levels = 16 * static_cast<std::size_t>(high + 2);
  const int rows = region.y1 - region.y0;
  const int bands = (rows + 63) / 64;
  std::vector<std::vector<std::int64_t>> histograms(bands);
  std::vector<std::int64_t> read_in(bands, 0), agree_in(bands, 0);
  parallel_for(bands, threads, [&](int b) {
    std::vector<std::int64_t>& histogram = histograms[b];
    histogram.assign(levels, 0);
    for (int y = region.y0 + 64 * b; y < std::min(region.y1, region.y0 + 64 * (b + 1)); ++y) {
      for (int x = region.x0; x < region.x1; ++x) {
        const std::size_t i = std::size_t{1} * y * width + x;
        if (!known[i]) continue;
        ++read_in[b];
        agree_in[b] += std::abs(raw[i] - joined[i]) <= 16;
        ++histogram[std::min<std::size_t>(joined[i], levels - 1)];
      }
    }
  });
  std::int64_t read = 0, agree = 0;
  std::vector<std::int64_t> histogram(levels, 0);
  for (int b = 0; b < bands; ++b) {
    read += read_in[b];
    agree += agree_in[b];
    for (std::size_t v = 0; v < levels; ++v)
      histogram[v] += histograms[b][v];
  }
  if (read == 0 || region.area() == 0) return reading;
  reading.read = static_cast<double>(read) / static_cast<double>(region.area());
  reading.consistent = static_cast<double>(agree) / static_cast<double>(read);
  // Pixels whose separation lies within [from, to) in 1/16 pixel.
  const auto between = [&](std::int64_t from, std::int64_t to) {
    std::int64_t count = 0;
    for (std::int64_t v = std::max<std::int64_t>(from, 0);
         v < std::min<std::int64_t>(to, static_cast<std::int64_t>(levels)); ++v)
      count += histogram[v];
    return count;
  };
  // A surface cut off by the range piles up at its end, well above the pixel beside it.
  const std::int64_t at_low = between(0, 16 * low + 8),
                     near_low = between(16 * low + 8, 16 * low + 24);
  const std::int64_t at_high = between(16 * high - 8, 1 << 30);
  const std::int64_t near_high = between(16 * high - 24, 16 * high - 8);
  reading.clipped_low = at_low * 100 > read && at_low > 2 * near_low;
  reading.clipped_high = at_high * 100 > read && at_high > 2 * near_high;
  std::int64_t seen = 0;
  bool low_set = false;
  for (std::size_t v = 0; v < levels; ++v) {
    seen += histogram[v];
    if (!low_set && seen * 100 > read) reading.narrowest = v / 16.0, low_set = true;
    if (seen * 100 >= read * 99) {
      reading.widest = v / 16.0;
      break;
    }
  }
  return reading;
}

// Why the reading is not trusted, or "" when it is.
std::string distrust(const Reading& reading) {
  char line[160];
  if (reading.read < 0.9) {
    std::snprintf(line, sizeof line,
                  "too little of it readable: %.0f%% of the stereogram read, 90%% needed",
                  100 * reading.read);
    return line;
  }
  if (reading.widest - reading.narrowest < 1) {
    std::snprintf(line, sizeof line,
                  "no hidden shape: one plane (the picture repeats every %.1f pixels)",
                  reading.widest);
    return line;
  }
  if (reading.consistent < 0.95) {
    std::snprintf(line, sizeof line,
                  "several periods fit equally: rows disagree on %.0f%% of the picture",
                  100 * (1 - reading.consistent));
    return line;
  }
  return "";
}

// A picture read at a multiple of its period (a chain of two or three links taken for one) also
// repeats at half or a third of each separation read. On a grid over the area, each read
// pixel's left partner is compared, over 7 pixels, with the picture a half (a third) of the way
// to its right one. Unrelated windows match there by chance (a few percent of what match at the
// separation); a "period" line when a sixth as many or more do, else "".
std::string multiple_of_period(const Planes& planes, const PeriodRange& range,
                               const UnclearedVector<std::uint16_t>& separation,
                               const UnclearedVector<std::uint8_t>& known, const Region& region,
                               int threads) {
  const int width = planes.width;
  // About 40 000 pixels judged, on a grid of step x step.
  const int step = std::max(
      2, static_cast<int>(
             std::sqrt(static_cast<double>(std::max<std::int64_t>(region.area(), 1)) / 40000)));
  const int rows = (region.y1 - region.y0 + step - 1) / step;
  if (rows <= 0 || range.pair_difference <= 0) return "";
  // Per sampled row: pixels judged, matching at the separation, at its half, at its third.
  std::vector<std::array<std::int64_t, 4>> counts(rows, {0, 0, 0, 0});
  const double limit = 0.3 * range.pair_difference * 7;
  parallel_for(rows, threads, [&](int i) {
    const int y = region.y0 + step * i;
    // The colour difference over 7 pixels between a and a + d (d fractional: linear between).
    const auto difference = [&](double a, double d) {
      const double b = a + d;
      const int bi = static_cast<int>(std::floor(b));
      const double f = b - bi;
      const int ai = static_cast<int>(std::lround(a));
      double sum = 0;
      for (int p = 0; p < planes.count; ++p) {
        const std::uint8_t* row = planes.row(p, y);
        for (int k = -3; k <= 3; ++k)
          sum += std::abs(row[ai + k] - ((1 - f) * row[bi + k] + f * row[bi + k + 1]));
      }
      return sum;
    };
    std::array<std::int64_t, 4>& c = counts[i];
    for (int x = region.x0; x < region.x1; x += step) {
      const std::size_t at = std::size_t{1} * y * width + x;
      if (!known[at]) continue;
      const double s = separation[at] / 16.0;
      const double left = x - s / 2;
      if (left < 4 || left + s + 6 >= width || s < 12) continue;
      ++c[0];
      c[1] += difference(left, s) < limit;
      // The half or third may fall a little off where the depth changes: the best within a pixel.
      for (int k = 2; k <= 3; ++k) {
        double best = difference(left, s / k);
        for (double o = -1; o <= 1 && best >= limit; o += 0.25)
          best = std::min(best, difference(left, s / k + o));
        c[k] += best < limit;
      }
    }
  });
  std::array<std::int64_t, 4> total{0, 0, 0, 0};
  for (const auto& c : counts)
    for (int k = 0; k < 4; ++k)
      total[k] += c[k];
  if (total[0] == 0 || total[1] * 4 < total[0]) return "";
  for (int k = 2; k <= 3; ++k) {
    if (total[k] * 6 >= total[1]) {
      char line[160];
      std::snprintf(line, sizeof line,
                    "several periods fit: the picture repeats at 1/%d of the separations read too "
                    "(%.0f%% of the pixels against %.0f%%)",
                    k, 100.0 * total[k] / total[0], 100.0 * total[1] / total[0]);
      return line;
    }
  }
  return "";
}

// The shape must be read as well as the picture. Along each row, between the first and the last
// read pixel off the far plane, unknown pixels are taken as the shape's (a far plane that does
// not match is rare; a thin near stroke that does not is common): the share of the shape that is
// unknown. A "too little" line when over a fifth of it is, else "".
std::string shape_unread(const UnclearedVector<std::uint16_t>& separation,
                         const UnclearedVector<std::uint8_t>& known, const Region& region,
                         const Reading& reading, bool cross_eyed, int width, int threads) {
  const int far =
      static_cast<int>(std::lround(16 * (cross_eyed ? reading.narrowest : reading.widest)));
  const int rows = region.y1 - region.y0;
  if (rows <= 0) return "";
  std::vector<std::int64_t> shape_in(rows, 0), unknown_in(rows, 0);
  parallel_bands(rows, threads, [&](int first, int last) {
    for (int r = first; r < last; ++r) {
      const std::size_t row = std::size_t{1} * (region.y0 + r) * width;
      int from = -1, to = -1;
      for (int x = region.x0; x < region.x1; ++x) {
        if (known[row + x] && std::abs(separation[row + x] - far) > 24) {
          if (from < 0) from = x;
          to = x;
        }
      }
      if (from < 0) continue;
      for (int x = from; x <= to; ++x) {
        unknown_in[r] += !known[row + x];
        shape_in[r] += !known[row + x] || std::abs(separation[row + x] - far) > 24;
      }
    }
  });
  std::int64_t shape = 0, unknown = 0;
  for (int r = 0; r < rows; ++r)
    shape += shape_in[r], unknown += unknown_in[r];
  if (shape < region.area() / 50 || unknown * 5 <= shape) return "";
  char line[160];
  std::snprintf(line, sizeof line,
                "too little of it readable: %.0f%% of the hidden shape unknown, 20%% allowed",
                100.0 * unknown / shape);
  return line;
}

// Rows that disagree may gather in one place (a shape read as noise) while the picture as a
// whole agrees: in blocks of 32 x 32 pixels, the share of pixels whose own row differs from the
// median by over a pixel. A "disagree" line when blocks where over a sixth do so are more than
// 2% of the blocks (a good reading has next to none), else "".
std::string patchy_reading(const UnclearedVector<std::uint16_t>& raw,
                           const UnclearedVector<std::uint16_t>& joined,
                           const UnclearedVector<std::uint8_t>& known, const Region& region,
                           int width, int threads) {
  constexpr int block = 32;
  const int across = (region.x1 - region.x0) / block, down = (region.y1 - region.y0) / block;
  if (across <= 0 || down <= 0) return "";
  std::vector<int> bad_blocks(down, 0);
  parallel_for(down, threads, [&](int by) {
    std::vector<int> bad(across, 0);
    for (int y = region.y0 + by * block; y < region.y0 + (by + 1) * block; ++y) {
      const std::size_t row = std::size_t{1} * y * width;
      for (int bx = 0; bx < across; ++bx) {
        const int x0 = region.x0 + bx * block;
        for (int x = x0; x < x0 + block; ++x)
          bad[bx] += known[row + x] && std::abs(raw[row + x] - joined[row + x]) > 16;
      }
    }
    for (int bx = 0; bx < across; ++bx)
      bad_blocks[by] += 6 * bad[bx] > block * block;
  });
  int bad = 0;
  for (int count : bad_blocks)
    bad += count;
  if (bad * 50 <= across * down) return "";
  char line[160];
  std::snprintf(line, sizeof line,
                "several periods fit equally: rows disagree in patches over %.0f%% of the picture",
                100.0 * bad / (across * down));
  return line;
}

// Step 5: the grey (and 16-bit) depth of every pixel from its separation, stretched over the
// separations read (to the half pixel the range was found to) within those the picture repeats
// at.
void depth_from_separations(const PeriodRange& range, const Reading& reading,
                            const RevealOptions& options, int threads, RevealResult& result) {
  const int width = result.width, height = result.height;
  const std::size_t pixels = static_cast<std::size_t>(width) * height;
  const double narrowest = std::max(std::round(2 * reading.narrowest) / 2, range.narrowest);
  const double widest_read =
      std::max(std::min(std::round(2 * reading.widest) / 2, range.widest), narrowest + 1);
  const double eye = options.eye_separation > 0 ? options.eye_separation : 2.0 * widest_read;
  const double mu = options.depth_fraction > 0 ? options.depth_fraction : 1.0 / 3;
  const auto depth_of = [&](double s) {
    const double z = (eye - 2 * s) / (mu * (eye - s));
    return options.cross_eyed ? 1 - z : z;
  };
  const double z_narrow = depth_of(narrowest);
  const double z_wide = depth_of(widest_read);
  const double z_far = std::min(z_narrow, z_wide);
  const double z_span = std::max(z_narrow, z_wide) - z_far;
  result.narrowest = narrowest;
  result.widest = widest_read;
  result.far_separation =
      static_cast<int>(std::lround(options.cross_eyed ? narrowest : widest_read));
  result.near_separation =
      static_cast<int>(std::lround(options.cross_eyed ? widest_read : narrowest));
  // Grey for every separation in 1/16 pixel (each at most half a pixel over the widest candidate).
  std::vector<std::uint8_t> grey_of(16 * (range.high + 2));
  std::vector<std::uint16_t> fine_of(grey_of.size());
  for (std::size_t sixteenths = 0; sixteenths < grey_of.size(); ++sixteenths) {
    const double z = depth_of(sixteenths / 16.0);
    const double grey = z_span > 0 ? std::clamp((z - z_far) / z_span, 0.0, 1.0) : 0;
    grey_of[sixteenths] = static_cast<std::uint8_t>(std::lround(255 * grey));
    fine_of[sixteenths] = static_cast<std::uint16_t>(std::lround(65535 * grey));
  }
  result.depth.resize(pixels);
  if (options.sixteen_bits) result.depth16.resize(pixels);
  parallel_bands(height, threads, [&](int first, int last) {
    for (std::size_t i = std::size_t{1} * first * width; i < std::size_t{1} * last * width; ++i) {
      const std::uint16_t s = std::min<std::uint16_t>(
          result.separation_sixteenths[i], static_cast<std::uint16_t>(grey_of.size() - 1));
      result.depth[i] = grey_of[s];
      if (options.sixteen_bits) result.depth16[i] = fine_of[s];
    }
  });
}

// Whether the reading ran into the narrowest or the widest separation searched.
struct RangeEnds {
  bool low = false;
  bool high = false;
};

// Steps 2 to 5 over the given range of separations.
RevealResult read_depth(const PictureView& picture, const Planes& planes, const PeriodRange& range,
                        const RevealOptions& options, int threads, RangeEnds& clipped) {
  RevealResult result;
  const int width = picture.width;
  const int height = picture.height;
  result.width = width;
  result.height = height;
  const std::size_t pixels = static_cast<std::size_t>(width) * height;

  // Step 2.
  UnclearedVector<std::uint16_t> raw(pixels);
  UnclearedVector<std::uint8_t> seen(pixels);
  reveal_rows(planes, range, threads, raw, seen);
  const int widest = static_cast<int>(std::ceil(range.widest));
  const int interior_from = std::min(width, widest);
  const int interior_to = std::max(interior_from, width - widest);
  std::atomic<std::int64_t> confident{0};
  parallel_bands(height, threads, [&](int first, int last) {
    std::int64_t count = 0;
    for (int y = first; y < last; ++y)
      for (int x = interior_from; x < interior_to; ++x)
        count += seen[std::size_t{1} * y * width + x] == 2;
    confident += count;
  });
  const std::int64_t interior = std::int64_t{interior_to - interior_from} * height;
  if (interior == 0 || confident * 8 < interior) {
    result.refusal = "not a stereogram: no repeating period found (too few pixels repeat)";
    return result;
  }

  // Steps 3 and 4: rows joined, the stereogram's area, and what of it was read.
  vertical_median(raw, seen, width, height, threads, result.separation_sixteenths, result.known);
  decltype(seen)().swap(seen);
  const Region region = stereogram_region(result.known, width, height, threads);
  // Near the left and right edges pairs leave the picture: what is read is judged within.
  Region paired = region;
  paired.x0 = std::max(region.x0, range.high / 2);
  paired.x1 = std::min(region.x1, width - (range.high - range.high / 2));
  if (paired.x1 <= paired.x0) paired = region;
  const Reading reading = measure_reading(raw, result.separation_sixteenths, result.known, paired,
                                          width, range.low, range.high, threads);
  clipped = {reading.clipped_low, reading.clipped_high};
  result.read_share = reading.read;
  result.confidence = reading.read * reading.consistent;
  result.region_x = region.x0, result.region_y = region.y0;
  result.region_width = region.x1 - region.x0, result.region_height = region.y1 - region.y0;
  std::string why = range.doubt.empty() ? distrust(reading) : range.doubt;
  if (why.empty() && (clipped.low || clipped.high)) {
    char line[160];
    std::snprintf(line, sizeof line,
                  "several periods fit: the separations read run on past %d to %d pixels",
                  range.low, range.high);
    why = line;
  }
  if (why.empty())
    why = shape_unread(result.separation_sixteenths, result.known, paired, reading,
                       options.cross_eyed, width, threads);
  if (why.empty())
    why = patchy_reading(raw, result.separation_sixteenths, result.known, paired, width, threads);
  if (why.empty())
    why = multiple_of_period(planes, range, result.separation_sixteenths, result.known, paired,
                             threads);
  if (!why.empty()) {
    if (!options.force || reading.read == 0) {
      result.refusal = why;
      result.known.clear();
      result.separation_sixteenths.clear();
      return result;
    }
    result.warning = why;
  }
  // The depth is stretched over the separations as smoothed (a mean never quite reaches the
  // extremes it averages).
  smooth_along_rows(result.separation_sixteenths, result.known, width, height, threads);
  Reading smoothed = reading;
  const Reading again = measure_reading(raw, result.separation_sixteenths, result.known, paired,
                                        width, range.low, range.high, threads);
  smoothed.narrowest = again.narrowest, smoothed.widest = again.widest;
  decltype(raw)().swap(raw);
  depth_from_separations(range, smoothed, options, threads, result);
  return result;
}

}  // namespace

RevealResult reveal_depth(const PictureView& picture, const RevealOptions& options) {
  const int threads = std::max(1, options.threads);
  const Planes planes = split_planes(picture, threads);
  const PeriodRange range = find_period_range(planes, options.cross_eyed, threads);
  if (!range.refusal.empty()) {
    RevealResult refused;
    refused.refusal = range.refusal;
    return refused;
  }
  RangeEnds clipped;
  RevealResult result = read_depth(picture, planes, range, options, threads, clipped);
  // A surface that runs on past the separations found (a slant whose ends repeat faintly) is
  // read again over a wider range.
  const int max_shift = std::min(planes.width / 2, 1024);
  PeriodRange wider = range;
  for (int tries = 0; tries < 3 && (clipped.low || clipped.high); ++tries) {
    const int by = std::max(4, (wider.high - wider.low) / 2);
    const PeriodRange before = wider;
    if (clipped.low) wider.low = std::max(4, wider.low - by);
    if (clipped.high) wider.high = std::min(max_shift, wider.high + by);
    if (wider.low == before.low && wider.high == before.high) break;
    wider.narrowest = std::min(wider.narrowest, wider.low + 2.0);
    wider.widest = std::max(wider.widest, wider.high - 2.0);
    result = read_depth(picture, planes, wider, options, threads, clipped);
  }
  // Too much unread: perhaps a fainter surface behind the largest one is what is missing.
  const auto unread = [](const std::string& why) { return why.starts_with("too little"); };
  if ((unread(result.refusal) || unread(result.warning)) &&
      (range.looser_narrowest < range.narrowest || range.looser_widest > range.widest)) {
    PeriodRange looser = range;
    looser.narrowest = range.looser_narrowest;
    looser.widest = range.looser_widest;
    looser.low = std::max(4, static_cast<int>(std::floor(looser.narrowest)) - 2);
    looser.high = std::max(range.high, static_cast<int>(std::ceil(looser.widest)) + 2);
    RevealResult second = read_depth(picture, planes, looser, options, threads, clipped);
    if (second.refusal.empty() && second.warning.empty()) return second;
  }
  return result;
}

std::vector<std::uint8_t> make_anaglyph(const PictureView& picture, const RevealResult& depth) {
  const int width = depth.width;
  const int height = depth.height;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * height * 3);
  // The largest shift between the two views, in pixels, for the nearest against the farthest.
  const double parallax = std::max(2.0, width / 80.0);
  std::vector<int> texture(width);
  std::vector<int> view(width), nearest(width);
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* z = depth.depth.data() + static_cast<std::size_t>(y) * width;
    // Each pixel's brightness: half its own luma (a texture the eyes can fuse), half its depth
    // (a shading that shows the shape even without glasses).
    for (int x = 0; x < width; ++x) {
      const std::uint8_t* c =
          picture.samples.data() + (static_cast<std::size_t>(y) * width + x) * picture.channels;
      const int luma = picture.channels >= 3 ? (77 * c[0] + 150 * c[1] + 29 * c[2]) >> 8 : c[0];
      texture[x] = (luma + 32 + z[x] * 223 / 255) / 2;
    }
    for (int eye = 0; eye < 2; ++eye) {
      const double sign = eye == 0 ? 0.5 : -0.5;  // near pixels move right in the left view
      std::fill(view.begin(), view.end(), -1);
      std::fill(nearest.begin(), nearest.end(), -1);
      for (int x = 0; x < width; ++x) {
        const int to = x + static_cast<int>(std::lround(sign * parallax * (z[x] / 255.0 - 0.5)));
        if (to < 0 || to >= width || z[x] <= nearest[to]) continue;
        nearest[to] = z[x];
        view[to] = texture[x];
      }
      // Holes (surfaces seen by one eye only) take their left neighbour, the first pixel its
      // right one.
      int last = -1;
      for (int x = 0; x < width && last < 0; ++x)
        last = view[x];
      for (int x = 0; x < width; ++x) {
        if (view[x] < 0) view[x] = std::max(last, 0);
        last = view[x];
      }
      for (int x = 0; x < width; ++x) {
        std::uint8_t* pixel = out.data() + (static_cast<std::size_t>(y) * width + x) * 3;
        if (eye == 0) {
          pixel[0] = static_cast<std::uint8_t>(view[x]);
        } else {
          pixel[1] = pixel[2] = static_cast<std::uint8_t>(view[x]);
        }
      }
    }
  }
  return out;
}

}  // namespace rdot
