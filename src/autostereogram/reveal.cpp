// The method, in four steps.
//
// 1. The period range, from the picture's own autocorrelation. On a sample of rows (about 100 000
//    pixels), for each shift d from 4 to half the width (at most 1024): the share of windows of 8
//    pixels that repeat d pixels to their right (their colours differ by under an eighth of what
//    unrelated pixels do). A stereogram repeats at the separations it uses, so the share rises
//    there above its trend (its median over d +- d/3). Shifts rising clearly above the noise (the
//    spread of the falls below the trend) around the narrowest strong one are the separations,
//    less what chains of links of several lengths add: sums of two (harmonics), faint a + b - c
//    combinations, and lone repeats far behind the strongest. No rise: refused, not a stereogram.
// 2. Each row's separations, by matching and dynamic programming. For a pixel x and a candidate
//    separation s the pair is left = x - s/2, right = left + s (the pair's midpoint carries the
//    depth); the cost is the colour difference of the 7 x 3 windows around left and right, 1024 for
//    unrelated pixels. A dynamic programme along the row picks the separations of least total cost
//    plus a small charge for each step of one pixel and a larger one for a jump (a depth edge); the
//    chosen separation is refined to 1/16 pixel by a parabola through the costs at s - 1, s and
//    s + 1. A run that matches at no separation, beside a jump, is what one eye alone sees: it
//    takes the farther surface. Too few matching pixels: refused as not a stereogram.
// 3. A vertical median over 5 rows removes the streaks left by rows treated apart.
// 4. Depth from the separation by inverting the linking formula, z = (E - 2s) / (mu (E - s)),
//    with E twice the widest separation unless given; crossed-eye pictures take 1 - z. The grey map
//    is z stretched over the depth range found, 255 nearest.
//
// Rows (steps 2 to 4) and shifts (step 1) are shared among threads; each result value is computed
// by one thread alone from the same inputs, so the output never depends on the thread count.
#include "autostereogram/reveal.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>

#include "base/worker_threads.h"

namespace rdot {
namespace {

// The picture's colours as planes of 8-bit samples: one (grey) or three (red, green, blue).
struct Planes {
  int width = 0;
  int height = 0;
  int count = 0;
  std::vector<std::uint8_t> data;
  const std::uint8_t* row(int plane, int y) const {
    return data.data() + (static_cast<std::size_t>(plane) * height + y) * width;
  }
};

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

Planes split_planes(const PictureView& picture, int threads) {
  Planes planes;
  planes.width = picture.width;
  planes.height = picture.height;
  planes.count = picture.channels >= 3 ? 3 : 1;
  const std::size_t pixels = static_cast<std::size_t>(picture.width) * picture.height;
  planes.data.resize(pixels * planes.count);
  const int channels = picture.channels;
  parallel_bands(picture.height, threads, [&](int first, int last) {
    const std::size_t from = static_cast<std::size_t>(first) * picture.width;
    const std::size_t to = static_cast<std::size_t>(last) * picture.width;
    for (int p = 0; p < planes.count; ++p) {
      const std::uint8_t* __restrict in = picture.samples.data() + p;
      std::uint8_t* __restrict out = planes.data.data() + p * pixels;
      for (std::size_t i = from; i < to; ++i)
        out[i] = in[i * channels];
    }
  });
  return planes;
}

// ---- Step 1: the period range -------------------------------------------------------------------

struct PeriodRange {
  std::string refusal;
  int low = 0;  // the candidate separations searched per pixel: low..high
  int high = 0;
  int narrowest = 0;  // the narrowest and widest separations seen in the picture
  int widest = 0;
  double pair_difference = 0;  // the mean colour difference of two unrelated pixels
};

double median(std::vector<double> values) {
  const std::size_t mid = values.size() / 2;
  std::nth_element(values.begin(), values.begin() + mid, values.end());
  return values[mid];
}

PeriodRange find_period_range(const Planes& planes, bool cross_eyed, int threads) {
  PeriodRange range;
  const int width = planes.width;
  const int min_shift = 4;
  const int max_shift = std::min(width / 2, 1024);
  if (max_shift < 2 * min_shift || planes.height < 1) {
    range.refusal = "not a stereogram: the picture is too small to hold a repeating pattern";
    return range;
  }
  // Enough rows for about 100 000 samples per shift, at least 24 (or all of them).
  const int rows = std::min(planes.height, std::max(24, 131072 / width));
  std::vector<int> sample_rows(rows);
  for (int i = 0; i < rows; ++i)
    sample_rows[i] =
        static_cast<int>((static_cast<std::int64_t>(2 * i + 1) * planes.height) / (2 * rows));

  const int shifts = max_shift - min_shift + 1;
  // The typical colour difference of two pixels, from a few of the rows at every shift.
  const int few = std::min(rows, 4);
  std::vector<double> difference(shifts);
  parallel_for(shifts, threads, [&](int k) {
    const int d = min_shift + k;
    std::uint64_t sum = 0;
    for (int i = 0; i < few; ++i) {
      for (int p = 0; p < planes.count; ++p) {
        const std::uint8_t* row = planes.row(p, sample_rows[i * rows / few]);
        std::uint32_t row_sum = 0;
        for (int x = 0; x + d < width; ++x)
          row_sum += static_cast<std::uint32_t>(std::abs(row[x] - row[x + d]));
        sum += row_sum;
      }
    }
    difference[k] = static_cast<double>(sum) / (static_cast<double>(width - d) * few);
  });
  if (*std::max_element(difference.begin(), difference.end()) == 0) {
    range.refusal = "not a stereogram: the picture is blank, no repeating period found";
    return range;
  }
  range.pair_difference = median(difference);

  // The share of the windows of 8 pixels that repeat at each shift: their colours differ by less
  // than an eighth of what unrelated pixels do. And how much they repeat, 1 for a copy falling to
  // 0 at half the difference of unrelated pixels, which also counts the blended copies of sub-pixel
  // separations (an oversampled stereogram).
  const int span = 8;
  const auto limit = static_cast<std::uint32_t>(range.pair_difference * span / 8);
  const auto blend_limit = static_cast<std::int64_t>(range.pair_difference * span / 2);
  std::vector<double> repeats(shifts), blended(shifts);
  parallel_for(shifts, threads, [&](int k) {
    const int d = min_shift + k;
    const int pairs = width - d;
    std::vector<std::uint16_t> pair(pairs);
    std::int64_t count = 0, blend = 0;
    for (int y : sample_rows) {
      std::fill(pair.begin(), pair.end(), 0);
      for (int p = 0; p < planes.count; ++p) {
        const std::uint8_t* row = planes.row(p, y);
        for (int x = 0; x < pairs; ++x)
          pair[x] = static_cast<std::uint16_t>(pair[x] + std::abs(row[x] - row[x + d]));
      }
      std::uint32_t window = 0;
      for (int x = 0; x < pairs; ++x) {
        window += pair[x];
        if (x >= span) window -= pair[x - span];
        if (x >= span - 1) {
          count += window <= limit;
          blend += std::max<std::int64_t>(0, blend_limit - window);
        }
      }
    }
    const double windows = static_cast<double>(pairs - span + 1) * rows;
    repeats[k] = static_cast<double>(count) / windows;
    blended[k] = static_cast<double>(blend) / (windows * std::max<std::int64_t>(blend_limit, 1));
  });

  // The separations from one measure of the repeats.
  const auto choose = [&](const std::vector<double>& repeats) {
    PeriodRange chosen = range;
    // The rise of each shift's share above the trend of its neighbourhood.
    std::vector<double> dip(shifts, 0.0);
    for (int k = 0; k < shifts; ++k) {
      const int d = min_shift + k;
      // A window centred on the shift, so that a straight trend has no rise.
      const int reach = std::min({std::max(4, d / 3), k, shifts - 1 - k});
      const int from = k - reach;
      const int to = k + reach;
      dip[k] = repeats[k] -
               median(std::vector<double>(repeats.begin() + from, repeats.begin() + to + 1));
    }
    // The noise of the rises, from the shifts that fall below the centre: repeats only ever rise,
    // so the fall is noise alone.
    const double centre = median(dip);
    std::vector<double> deviations;
    for (int k = 0; k < shifts; ++k) {
      if (dip[k] <= centre) deviations.push_back(centre - dip[k]);
    }
    const double noise = 1.4826 * median(deviations);
    const double threshold = centre + std::max(0.004, 6 * noise);
    // The separations: the shifts that rise clearly, around an anchor, the narrowest shift that
    // rises at least a quarter as much as the strongest (a pattern's own faint repeats fall short
    // of it). They reach from 1/1.75 to 1.75 times the anchor: the widest range of separations that
    // a depth range of up to 0.6 of the viewing distance gives.
    const double strongest = *std::max_element(dip.begin(), dip.end());
    int anchor = 0;
    while (anchor < shifts && (dip[anchor] < threshold || dip[anchor] < strongest / 4))
      ++anchor;
    if (anchor == shifts || strongest < 0.02) {
      chosen.refusal = "not a stereogram: no repeating period found";
      return chosen;
    }
    const double anchor_shift = min_shift + anchor;
    const auto rise = [&](int d) { return dip[d - min_shift]; };
    // Chains of links of several lengths repeat at combinations of them too. The sum of two
    // separations is never one itself (that needs a depth range beyond the window above): dropped.
    std::vector<int> kept;
    for (int k = 0; k < shifts; ++k) {
      const int d = min_shift + k;
      if (dip[k] < threshold || d * 1.75 <= anchor_shift || d >= anchor_shift * 1.75) continue;
      bool harmonic = false;
      for (std::size_t i = 0; i < kept.size() && !harmonic; ++i) {
        for (std::size_t j = i; j < kept.size() && !harmonic; ++j)
          harmonic = std::abs(kept[i] + kept[j] - d) <= 1;
      }
      if (!harmonic) kept.push_back(d);
    }
    // a + b - c may be a separation, unless it rises far less (under a quarter) than a, b and c:
    // strongest first.
    std::vector<int> by_rise = kept;
    std::stable_sort(by_rise.begin(), by_rise.end(),
                     [&](int x, int y) { return rise(x) > rise(y); });
    std::vector<int> strong;
    for (const int d : by_rise) {
      bool combination = false;
      for (std::size_t i = 0; i < strong.size() && !combination; ++i) {
        for (std::size_t j = 0; j < strong.size() && !combination; ++j) {
          for (std::size_t k = 0; k < strong.size() && !combination; ++k) {
            if (k == i || k == j) continue;
            const int a = strong[i], b = strong[j], c = strong[k];
            combination = std::abs(a + b - c - d) <= 1 &&
                          rise(d) < 0.25 * std::min({rise(a), rise(b), rise(c)});
          }
        }
      }
      if (!combination) strong.push_back(d);
    }
    // Behind the strongest shift (usually the far plane itself) the separations run on without
    // wide gaps: a lone faint repeat far behind it is a pattern's or a chain's, not a surface's.
    std::sort(strong.begin(), strong.end());
    const int main = by_rise.front();
    const int gap = std::max(6, main / 12);
    kept.clear();
    if (!cross_eyed) {
      for (const int d : strong) {
        if (d > main && d - kept.back() > gap) break;
        kept.push_back(d);
      }
    } else {
      for (auto d = strong.rbegin(); d != strong.rend(); ++d) {
        if (*d < main && kept.back() - *d > gap) break;
        kept.push_back(*d);
      }
      std::reverse(kept.begin(), kept.end());
    }
    chosen.narrowest = kept.front();
    chosen.widest = kept.back();
    chosen.low = std::max(min_shift, chosen.narrowest - 2);
    chosen.high = std::min(max_shift, chosen.widest + 2);

    return chosen;
  };
  // Copies first; when they show one separation alone (a flat picture), the blended measure may
  // show the sub-pixel ones around it.
  const PeriodRange by_copies = choose(repeats);
  if (by_copies.refusal.empty() && by_copies.narrowest == by_copies.widest) {
    const PeriodRange by_blends = choose(blended);
    if (by_blends.refusal.empty() && by_blends.narrowest < by_blends.widest) return by_blends;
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
void single_row_differences(const Planes& planes, const PeriodRange& range, int r,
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

// Fills separation (width values in 1/16 pixel) for row y; returns how many pixels between
// interior_from and interior_to matched confidently.
int reveal_row(const Planes& planes, const PeriodRange& range, bool cross_eyed, int y,
               RowScratch& s, std::uint16_t* separation, int interior_from, int interior_to) {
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

  // The dynamic programme along the row, forward: totals only. The way back recomputes which
  // predecessor gave each total, with the same arithmetic, so that no choices need storing.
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

  const std::int32_t* last = s.total.data() + static_cast<std::size_t>(width - 1) * stride;
  int c =
      static_cast<int>(std::find(last + 1, last + 1 + candidates, s.cheapest[width - 1]) - last);
  int confident = 0;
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
    if (x >= interior_from && x < interior_to && s.matched[x]) ++confident;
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
  // A run of pixels that match at no separation is what one eye alone sees beside a depth edge:
  // it belongs to the farther of the two surfaces around it.
  for (int x = 0; x < width;) {
    if (s.matched[x]) {
      ++x;
      continue;
    }
    int end = x;
    while (end < width && !s.matched[end])
      ++end;
    // Such a run lies at a jump of the separation and is about as wide as the jump.
    if (x > 0 && end < width) {
      const int left = separation[x - 1], right = separation[end];
      const int jump = std::abs(left - right);
      if (jump > 4 * 16 && (end - x) * 16 <= jump + 16 * (2 * window_reach + 2)) {
        // Wall-eyed, the farther surface repeats wider; crossed, narrower.
        const int farther = (left > right) != cross_eyed ? left : right;
        std::fill(separation + x, separation + end, static_cast<std::uint16_t>(farther));
      }
    }
    x = end;
  }
  // Near the left and right edges the widest pairs leave the picture and nothing tells the depth
  // there: those pixels take the separation of the nearest pixel where every pair fits.
  const int first_whole = range.high / 2;
  const int last_whole = width - 1 - (range.high - range.high / 2);
  if (first_whole <= last_whole) {
    std::fill(separation, separation + first_whole, separation[first_whole]);
    std::fill(separation + last_whole + 1, separation + width, separation[last_whole]);
  }
  return confident;
}

}  // namespace

RevealResult reveal_depth(const PictureView& picture, const RevealOptions& options) {
  RevealResult result;
  const int threads = std::max(1, options.threads);
  const Planes planes = split_planes(picture, threads);
  const PeriodRange range = find_period_range(planes, options.cross_eyed, threads);
  if (!range.refusal.empty()) {
    result.refusal = range.refusal;
    return result;
  }
  const int width = picture.width;
  const int height = picture.height;
  const std::size_t pixels = static_cast<std::size_t>(width) * height;

  // Step 2.
  std::vector<std::uint16_t> raw(pixels);
  std::vector<int> confident(height);
  const int interior_from = std::min(width, range.widest);
  const int interior_to = std::max(interior_from, width - range.widest);
  parallel_bands(height, threads, [&](int first, int last) {
    RowScratch scratch;  // rows of a band share their source rows' differences
    for (int y = first; y < last; ++y)
      confident[y] =
          reveal_row(planes, range, options.cross_eyed, y, scratch,
                     raw.data() + std::size_t{1} * y * width, interior_from, interior_to);
  });
  std::int64_t confident_total = 0;
  for (int n : confident)
    confident_total += n;
  const std::int64_t interior = std::int64_t{interior_to - interior_from} * height;
  if (interior == 0 || confident_total * 4 < interior) {
    result.refusal = "not a stereogram: no repeating period found (too few pixels repeat)";
    return result;
  }

  // Step 3.
  result.separation_sixteenths.resize(pixels);
  parallel_bands(height, threads, [&](int first, int last) {
    std::uint16_t column[5];
    for (int y = first; y < last; ++y) {
      std::uint16_t* __restrict out =
          result.separation_sixteenths.data() + std::size_t{1} * y * width;
      if (y >= 2 && y + 2 < height) {
        // The median of five by a fixed network of minima and maxima, which vectorises.
        const std::uint16_t* __restrict a = raw.data() + std::size_t{1} * (y - 2) * width;
        const std::uint16_t* __restrict b = a + width;
        const std::uint16_t* __restrict c = b + width;
        const std::uint16_t* __restrict d = c + width;
        const std::uint16_t* __restrict e = d + width;
        for (int x = 0; x < width; ++x) {
          const std::uint16_t f = std::max(std::min(a[x], b[x]), std::min(c[x], d[x]));
          const std::uint16_t g = std::min(std::max(a[x], b[x]), std::max(c[x], d[x]));
          out[x] = std::max(std::min(e[x], f), std::min(std::max(e[x], f), g));
        }
        continue;
      }
      for (int x = 0; x < width; ++x) {
        int n = 0;
        for (int r = std::max(0, y - 2); r <= std::min(height - 1, y + 2); ++r)
          column[n++] = raw[std::size_t{1} * r * width + x];
        std::nth_element(column, column + n / 2, column + n);
        out[x] = column[n / 2];
      }
    }
  });

  // Step 4.
  const double eye = options.eye_separation > 0 ? options.eye_separation : 2.0 * range.widest;
  const double mu = options.depth_fraction > 0 ? options.depth_fraction : 1.0 / 3;
  const auto depth_of = [&](double s) {
    const double z = (eye - 2 * s) / (mu * (eye - s));
    return options.cross_eyed ? 1 - z : z;
  };
  const double z_narrow = depth_of(range.narrowest);
  const double z_wide = depth_of(range.widest);
  const double z_far = std::min(z_narrow, z_wide);
  const double z_span = std::max(z_narrow, z_wide) - z_far;
  result.width = width;
  result.height = height;
  result.far_separation = options.cross_eyed ? range.narrowest : range.widest;
  result.near_separation = options.cross_eyed ? range.widest : range.narrowest;
  // Grey for every separation in 1/16 pixel (each at most half a pixel over the widest candidate).
  std::vector<std::uint8_t> grey_of(16 * (range.high + 2));
  for (std::size_t sixteenths = 0; sixteenths < grey_of.size(); ++sixteenths) {
    const double z = depth_of(sixteenths / 16.0);
    const double grey = z_span > 0 ? 255 * (z - z_far) / z_span : 0;
    grey_of[sixteenths] = static_cast<std::uint8_t>(std::lround(std::clamp(grey, 0.0, 255.0)));
  }
  result.depth.resize(pixels);
  parallel_bands(height, threads, [&](int first, int last) {
    for (std::size_t i = std::size_t{1} * first * width; i < std::size_t{1} * last * width; ++i)
      result.depth[i] = grey_of[result.separation_sixteenths[i]];
  });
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
