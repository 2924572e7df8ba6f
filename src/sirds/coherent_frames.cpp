#include "sirds/coherent_frames.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>
#include <utility>

#include "base/worker_threads.h"

namespace rdot {
namespace {

// Depths this close are one surface, and one depth in two frames: two levels of an 8-bit map
// (a smooth slope steps by one), or compressed videos' noise.
constexpr int tolerance = 2 * 257;
// The largest motion looked for, in pixels each way, and the most edge pixels a surface's motion
// is judged on.
constexpr int reach = 32;
constexpr std::size_t most_edges = 128;
// A motion is looked for only on surfaces with this many edges at least (fewer say little), and
// on the most_surfaces with the most edges (a map of many small steps would cost a search each).
constexpr std::size_t fewest_edges = 16;
constexpr std::size_t most_surfaces = 32;
// How many votes a pixel carried by its surface's motion has in its chain's colour, against one
// for a pixel that stayed put.
constexpr std::uint32_t moved_weight = 2;

constexpr std::uint64_t mix64(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

bool near(int a, int b) {
  return std::abs(a - b) <= tolerance;
}

// An occluding edge: pixel p of a surface, nearer than its neighbour q.
struct Edge {
  std::int32_t p, q;
};

// A stretch of a row whose neighbours have near depths, and the union-find link of its surface.
struct Run {
  std::int32_t from, to;  // columns [from, to)
  std::int32_t parent;    // a run of the same surface, or itself
};

std::int32_t find(std::vector<Run>& runs, std::int32_t r) {
  while (runs[r].parent != r) {
    runs[r].parent = runs[runs[r].parent].parent;
    r = runs[r].parent;
  }
  return r;
}

// Surfaces: 4-connected pixels of near depths, as runs joined across rows. row_start[y] is the
// first run of row y (row_start[height] the end); each run's parent ends as its surface's root.
void find_surfaces(const DepthField& depth, std::vector<Run>& runs,
                   std::vector<std::int32_t>& row_start) {
  const int w = depth.width, h = depth.height;
  runs.clear();
  row_start.assign(static_cast<std::size_t>(h) + 1, 0);
  for (int y = 0; y < h; ++y) {
    row_start[y] = static_cast<std::int32_t>(runs.size());
    const std::uint16_t* d = depth.values.data() + static_cast<std::size_t>(y) * w;
    for (int x = 0; x < w;) {
      const int from = x++;
      while (x < w && near(d[x], d[x - 1]))
        ++x;
      runs.push_back({from, x, static_cast<std::int32_t>(runs.size())});
    }
  }
  row_start[h] = static_cast<std::int32_t>(runs.size());
  for (int y = 1; y < h; ++y) {
    const std::uint16_t* up = depth.values.data() + static_cast<std::size_t>(y - 1) * w;
    const std::uint16_t* d = up + w;
    std::int32_t a = row_start[y - 1];
    for (std::int32_t b = row_start[y]; b < row_start[y + 1]; ++b) {
      while (runs[a].to <= runs[b].from)
        ++a;
      for (std::int32_t k = a; k < row_start[y] && runs[k].from < runs[b].to; ++k) {
        const int from = std::max(runs[k].from, runs[b].from);
        const int to = std::min(runs[k].to, runs[b].to);
        for (int x = from; x < to; ++x) {
          if (near(d[x], up[x])) {
            const std::int32_t ra = find(runs, k), rb = find(runs, b);
            if (ra != rb) runs[std::max(ra, rb)].parent = std::min(ra, rb);
            break;
          }
        }
      }
    }
  }
  for (std::int32_t r = 0; r < static_cast<std::int32_t>(runs.size()); ++r)
    runs[r].parent = find(runs, r);
}

// The motion of a surface: the shift (dx, dy) under which the most of its edges meet the same
// depths in the previous frame, the smallest of equals (shifts are tried from the smallest out,
// and a count stops once it is no better than the best); none unless it beats staying put and
// fits three quarters of the edges.
std::array<int, 2> surface_motion(const std::vector<Edge>& edges, const DepthField& previous,
                                  const DepthField& depth) {
  const int w = depth.width, h = depth.height;
  const auto misses = [&](int dx, int dy, int enough) {
    int missed = 0;
    for (const Edge& e : edges) {
      for (const std::int32_t at : {e.p, e.q}) {
        const int x = at % w + dx, y = at / w + dy;
        if (x < 0 || y < 0 || x >= w || y >= h ||
            !near(previous.values[static_cast<std::size_t>(y) * w + x], depth.values[at])) {
          if (++missed >= enough) return missed;
          break;
        }
      }
    }
    return missed;
  };
  const int still = misses(0, 0, std::numeric_limits<int>::max());
  if (still == 0) return {0, 0};
  std::array<int, 2> best{0, 0};
  int best_missed = still;
  for (int ring = 1; ring <= reach && best_missed > 0; ++ring) {
    for (int dy = -ring; dy <= ring; ++dy) {
      for (int dx = -ring; dx <= ring; ++dx) {
        if (std::max(std::abs(dx), std::abs(dy)) != ring) continue;
        const int missed = misses(dx, dy, best_missed);
        if (missed < best_missed || (missed == best_missed && best != std::array<int, 2>{0, 0} &&
                                     dx * dx + dy * dy < best[0] * best[0] + best[1] * best[1])) {
          best = {dx, dy};
          best_missed = missed;
        }
      }
    }
  }
  if (best_missed >= still || 4 * best_missed > static_cast<int>(edges.size())) return {0, 0};
  return best;
}

// A chain of this row asking for the colour of a chain (lineage) of the previous frame.
struct Claim {
  std::uint32_t lineage;
  std::int32_t pixels;  // its pixels whose sources lie in the lineage, weighted as the votes
  std::int32_t chain;   // its leftmost pixel
};

// Colours each chain by the majority of its pixels' sources in the previous frame, and keeps the
// frame's dots for the next.
class MajorityRecolour final : public ChainRecolour {
 public:
  MajorityRecolour(const std::int32_t* sources, int width, int oversample,
                   const FrameDots* previous, FrameDots* dots,
                   const DepthField* previous_depth = nullptr, const DepthField* depth = nullptr)
      : sources_(sources),
        width_(width),
        n_(oversample),
        previous_(previous),
        dots_(dots),
        previous_depth_(previous_depth),
        depth_(depth) {}

  void recolour(int y, std::span<const std::int32_t> root,
                std::span<std::uint32_t> ids) const override {
    const int w = static_cast<int>(root.size());
    const std::size_t start = static_cast<std::size_t>(y) * w;
    if (previous_ != nullptr && previous_depth_ != nullptr &&
        std::equal(depth_->values.begin() + static_cast<std::ptrdiff_t>(y) * width_,
                   depth_->values.begin() + static_cast<std::ptrdiff_t>(y + 1) * width_,
                   previous_depth_->values.begin() + static_cast<std::ptrdiff_t>(y) * width_)) {
      // A row of the same depth has the same chains: it keeps every dot, and its chains.
      const std::uint8_t* before = previous_->ids.data() + start;
      for (int x = 0; x < w; ++x)
        ids[x] = before[x];
      if (dots_ != nullptr) {
        std::copy_n(before, w, dots_->ids.data() + start);
        std::copy_n(previous_->chains.data() + start, w, dots_->chains.data() + start);
      }
      return;
    }
    if (previous_ != nullptr) {
      // The vote is by chain of the previous frame, not by colour: a vote by colour would let
      // the commonest colours win ever more chains, frame after frame, until they ran in
      // streaks; every chain of the previous frame wins as often whatever its colour.
      thread_local std::vector<std::uint32_t> candidate, votes;
      thread_local std::vector<std::uint8_t> colour, voted;
      candidate.resize(w);
      colour.resize(w);
      votes.assign(w, 0);
      voted.assign(w, 0);
      const std::int32_t* sources = sources_ + static_cast<std::size_t>(y) * width_;
      // Working pixel x = o x n + k of output pixel o: its source's working pixel is at
      // source x n + k (the working rows are n times the output's, row after row).
      const auto own = static_cast<std::int32_t>(static_cast<std::size_t>(y) * width_);
      for (int o = 0, x = 0; o < width_; ++o) {
        const std::int32_t s = sources[o];
        if (s < 0) {
          x += n_;
          continue;
        }
        const std::uint32_t weight = s == own + o ? 1 : moved_weight;
        for (int k = 0; k < n_; ++k, ++x) {
          const std::size_t at = static_cast<std::size_t>(s) * n_ + k;
          const auto chain = static_cast<std::uint32_t>(previous_->chains[at]);
          const std::int32_t r = root[x];
          voted[r] = 1;
          if (votes[r] == 0 || (candidate[r] != chain && votes[r] < weight)) {
            votes[r] = votes[r] == 0 ? weight : weight - votes[r];
            candidate[r] = chain;
            colour[r] = previous_->ids[at];
          } else if (candidate[r] == chain) {
            votes[r] += weight;
          } else {
            votes[r] -= weight;
          }
        }
      }
      // A chain of the previous frame passes its colour to one chain of this row at most, the
      // one holding most of its pixels (the leftmost of equals): copied to two, its colour would
      // repeat along the row at a distance no depth gives, and frame after frame such copies
      // would spread into short repeating streaks. The others keep their fresh dots.
      thread_local std::vector<Claim> claims;
      claims.clear();
      for (int x = 0; x < w; ++x) {
        const std::int32_t r = root[x];
        if (voted[r] == 1) {
          claims.push_back({candidate[r], 0, r});
          voted[r] = 2;
        }
      }
      thread_local std::vector<std::int32_t> claim_of;
      claim_of.resize(w);
      for (std::size_t i = 0; i < claims.size(); ++i)
        claim_of[claims[i].chain] = static_cast<std::int32_t>(i);
      for (int o = 0, x = 0; o < width_; ++o) {
        const std::int32_t s = sources[o];
        if (s < 0) {
          x += n_;
          continue;
        }
        const auto weight = static_cast<std::int32_t>(s == own + o ? 1 : moved_weight);
        for (int k = 0; k < n_; ++k, ++x) {
          const std::int32_t r = root[x];
          if (voted[r] != 2) continue;
          Claim& claim = claims[claim_of[r]];
          const std::size_t at = static_cast<std::size_t>(s) * n_ + k;
          if (static_cast<std::uint32_t>(previous_->chains[at]) == claim.lineage)
            claim.pixels += weight;
        }
      }
      std::sort(claims.begin(), claims.end(), [](const Claim& a, const Claim& b) {
        return a.lineage != b.lineage ? a.lineage < b.lineage
               : a.pixels != b.pixels ? a.pixels > b.pixels
                                      : a.chain < b.chain;
      });
      for (std::size_t i = 0; i < claims.size(); ++i)
        voted[claims[i].chain] = i == 0 || claims[i].lineage != claims[i - 1].lineage ? 3 : 0;
      for (int x = 0; x < w; ++x) {
        const std::int32_t r = root[x];
        if (voted[r] == 3) ids[x] = colour[r];
      }
    }
    if (dots_ != nullptr) {
      std::uint8_t* out = dots_->ids.data() + start;
      std::int32_t* chains = dots_->chains.data() + start;
      for (int x = 0; x < w; ++x) {
        out[x] = static_cast<std::uint8_t>(ids[x]);
        chains[x] = static_cast<std::int32_t>(start) + root[x];
      }
    }
  }

 private:
  const std::int32_t* sources_;
  int width_, n_;
  const FrameDots* previous_;
  FrameDots* dots_;
  const DepthField* previous_depth_;
  const DepthField* depth_;
};

bool has_dots(const ColourChoice& colours, const StereogramSettings& settings) {
  return !colours.use_pattern && !colours.use_texture && !settings.mask;
}

void size_dots(FrameDots* dots, const DepthField& depth, const StereogramSettings& settings) {
  if (dots == nullptr) return;
  dots->width = depth.width * settings.oversample;
  dots->height = depth.height;
  dots->ids.resize(static_cast<std::size_t>(dots->width) * dots->height);
  dots->chains.resize(dots->ids.size());
}

}  // namespace

std::uint64_t frame_seed(std::uint64_t seed, int frame) {
  if (frame == 0) return seed;
  return mix64(seed ^ mix64(static_cast<std::uint64_t>(frame) + 0xA0761D6478BD642Full));
}

std::vector<std::int32_t> dot_sources(const DepthField& previous_depth, const DepthField& depth,
                                      int threads) {
  const int w = depth.width, h = depth.height;
  const std::size_t n = static_cast<std::size_t>(w) * h;
  std::vector<std::int32_t> sources(n);
  std::vector<std::uint8_t> row_changed(h, 0);
  // Rows in bands, one band a part on each thread; the parts' findings are joined in order.
  const int bands = std::clamp(h / 16, 1, 64);
  const auto band_rows = [&](int band) {
    return std::pair{h * band / bands, h * (band + 1) / bands};
  };
  const auto on_bands = [&](auto part) {
    run_on_threads(std::min(threads, bands), [&](int t) {
      for (int band = t; band < bands; band += std::min(threads, bands))
        part(band);
    });
  };
  on_bands([&](int band) {
    const auto [first, last] = band_rows(band);
    for (int y = first; y < last; ++y) {
      const std::size_t row = static_cast<std::size_t>(y) * w;
      std::uint8_t changed = 0;
      for (int x = 0; x < w; ++x) {
        sources[row + x] = static_cast<std::int32_t>(row + x);
        changed |= previous_depth.values[row + x] != depth.values[row + x];
      }
      row_changed[y] = changed;
    }
  });
  if (std::find(row_changed.begin(), row_changed.end(), 1) == row_changed.end()) return sources;

  std::vector<Run> runs;
  std::vector<std::int32_t> row_start;
  find_surfaces(depth, runs, row_start);
  const std::int32_t run_count = static_cast<std::int32_t>(runs.size());
  // The surfaces (by root run) that hold a change, and their occluding edges.
  std::vector<std::uint8_t> changed(run_count, 0);
  for (int y = 0; y < h; ++y) {
    if (!row_changed[y]) continue;
    const std::size_t row = static_cast<std::size_t>(y) * w;
    for (std::int32_t r = row_start[y]; r < row_start[y + 1]; ++r) {
      if (changed[runs[r].parent]) continue;
      for (int x = runs[r].from; x < runs[r].to; ++x) {
        if (!near(previous_depth.values[row + x], depth.values[row + x])) {
          changed[runs[r].parent] = 1;
          break;
        }
      }
    }
  }
  std::vector<std::vector<std::pair<std::int32_t, Edge>>> band_edges(bands);
  on_bands([&](int band) {
    const auto [first, last] = band_rows(band);
    auto& out = band_edges[band];
    for (int y = first; y < last; ++y) {
      const std::size_t row = static_cast<std::size_t>(y) * w;
      for (std::int32_t r = row_start[y]; r < row_start[y + 1]; ++r) {
        const std::int32_t surface = runs[r].parent;
        if (!changed[surface]) continue;
        for (int x = runs[r].from; x < runs[r].to; ++x) {
          const auto p = static_cast<std::int32_t>(row + x);
          const int v = depth.values[p] - tolerance;
          const auto edge = [&](std::int32_t q) {
            if (v > depth.values[q]) out.push_back({surface, {p, q}});
          };
          if (x == runs[r].from && x > 0) edge(p - 1);
          if (x + 1 == runs[r].to && x + 1 < w) edge(p + 1);
          if (y > 0) edge(p - w);
          if (y + 1 < h) edge(p + w);
        }
      }
    }
  });
  std::vector<std::vector<Edge>> edges(run_count);
  for (const auto& part : band_edges)
    for (const auto& [surface, e] : part)
      edges[surface].push_back(e);
  std::vector<std::array<int, 2>> motion(run_count, {0, 0});
  std::vector<std::int32_t> searched;
  for (std::int32_t s = 0; s < run_count; ++s)
    if (changed[s] && edges[s].size() >= fewest_edges) searched.push_back(s);
  std::stable_sort(searched.begin(), searched.end(), [&](std::int32_t a, std::int32_t b) {
    return edges[a].size() > edges[b].size();
  });
  if (searched.size() > most_surfaces) searched.resize(most_surfaces);
  for (const std::int32_t s : searched) {
    std::vector<Edge>& e = edges[s];
    if (e.size() > most_edges) {
      // An even spread of them, in order.
      std::vector<Edge> spread(most_edges);
      for (std::size_t i = 0; i < most_edges; ++i)
        spread[i] = e[i * e.size() / most_edges];
      e.swap(spread);
    }
    motion[s] = surface_motion(e, previous_depth, depth);
  }
  on_bands([&](int band) {
    const auto [first, last] = band_rows(band);
    for (int y = first; y < last; ++y) {
      if (!row_changed[y]) continue;
      const std::size_t row = static_cast<std::size_t>(y) * w;
      for (std::int32_t r = row_start[y]; r < row_start[y + 1]; ++r) {
        const auto [dx, dy] = motion[runs[r].parent];
        for (int x = runs[r].from; x < runs[r].to; ++x) {
          const std::size_t p = row + x;
          const int sx = x + dx, sy = y + dy;
          const std::size_t moved = static_cast<std::size_t>(sy) * w + sx;
          if ((dx != 0 || dy != 0) && sx >= 0 && sy >= 0 && sx < w && sy < h &&
              near(previous_depth.values[moved], depth.values[p])) {
            sources[p] = static_cast<std::int32_t>(moved);
          } else if (!near(previous_depth.values[p], depth.values[p])) {
            sources[p] = -1;
          }
        }
      }
    }
  });
  return sources;
}

StereogramImage make_first_frame(const DepthField& depth, const ColourChoice& colours,
                                 const StereogramSettings& settings, FrameDots* dots) {
  if (dots == nullptr || !has_dots(colours, settings))
    return make_stereogram(depth, colours, settings);
  size_dots(dots, depth, settings);
  const MajorityRecolour record(nullptr, depth.width, settings.oversample, nullptr, dots);
  ColourChoice recorded = colours;
  recorded.recolour = &record;
  return make_stereogram(depth, recorded, settings);
}

StereogramImage make_coherent_frame(const DepthField& previous_depth,
                                    const FrameDots& previous_dots, const DepthField& depth,
                                    const ColourChoice& colours, const StereogramSettings& settings,
                                    FrameDots* dots) {
  if (!has_dots(colours, settings) || previous_dots.ids.empty() ||
      previous_dots.width != depth.width * settings.oversample ||
      previous_dots.height != depth.height)
    return make_first_frame(depth, colours, settings, dots);
  const std::vector<std::int32_t> sources = dot_sources(previous_depth, depth, settings.threads);
  size_dots(dots, depth, settings);
  const MajorityRecolour majority(sources.data(), depth.width, settings.oversample, &previous_dots,
                                  dots, &previous_depth, &depth);
  ColourChoice chosen = colours;
  chosen.recolour = &majority;
  return make_stereogram(depth, chosen, settings);
}

AnimationFrames::AnimationFrames(ColourChoice colours, StereogramSettings settings, bool coherent)
    : colours_(std::move(colours)), settings_(settings), coherent_(coherent) {}

StereogramImage AnimationFrames::next(const DepthField& depth) {
  StereogramSettings settings = settings_;
  settings.seed = frame_seed(settings_.seed, made_);
  StereogramImage picture;
  if (!coherent_) {
    picture = make_stereogram(depth, colours_, settings);
  } else if (made_ == 0) {
    picture = make_first_frame(depth, colours_, settings, &dots_);
  } else {
    picture =
        make_coherent_frame(previous_depth_, previous_dots_, depth, colours_, settings, &dots_);
  }
  if (coherent_) {
    std::swap(previous_dots_, dots_);
    previous_depth_.width = depth.width;
    previous_depth_.height = depth.height;
    previous_depth_.values.resize(depth.values.size());
    std::copy(depth.values.begin(), depth.values.end(), previous_depth_.values.begin());
  }
  ++made_;
  return picture;
}

}  // namespace rdot
