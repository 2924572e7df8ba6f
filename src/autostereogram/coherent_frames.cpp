#include "autostereogram/coherent_frames.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>

namespace rdot {
namespace {

// Depths this close are one surface, and one depth in two frames (compressed videos add noise).
constexpr int tolerance = 256;
// The largest motion looked for, in pixels each way, and the most edge pixels a surface's motion
// is judged on.
constexpr int reach = 32;
constexpr std::size_t most_edges = 256;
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

// Surfaces: 4-connected pixels of near depths, labelled 0, 1, ... in the order they are met.
int label_surfaces(const DepthField& depth, std::vector<std::int32_t>& label) {
  const int w = depth.width, h = depth.height;
  label.assign(static_cast<std::size_t>(w) * h, -1);
  std::vector<std::int32_t> stack;
  int count = 0;
  for (std::int32_t start = 0; start < w * h; ++start) {
    if (label[start] >= 0) continue;
    label[start] = count;
    stack.push_back(start);
    while (!stack.empty()) {
      const std::int32_t p = stack.back();
      stack.pop_back();
      const int x = p % w, y = p / w;
      const int v = depth.values[p];
      const auto visit = [&](std::int32_t q) {
        if (label[q] < 0 && near(depth.values[q], v)) {
          label[q] = count;
          stack.push_back(q);
        }
      };
      if (x > 0) visit(p - 1);
      if (x + 1 < w) visit(p + 1);
      if (y > 0) visit(p - w);
      if (y + 1 < h) visit(p + w);
    }
    ++count;
  }
  return count;
}

// The motion of a surface: the shift (dx, dy) under which the most of its edges meet the same
// depths in the previous frame, the smallest of equals; none unless it beats staying put and
// fits three quarters of the edges.
std::array<int, 2> surface_motion(const std::vector<Edge>& edges, const DepthField& previous,
                                  const DepthField& depth) {
  const int w = depth.width, h = depth.height;
  const auto misses = [&](int dx, int dy) {
    int missed = 0;
    for (const Edge& e : edges) {
      for (const std::int32_t at : {e.p, e.q}) {
        const int x = at % w + dx, y = at / w + dy;
        if (x < 0 || y < 0 || x >= w || y >= h ||
            !near(previous.values[static_cast<std::size_t>(y) * w + x], depth.values[at])) {
          ++missed;
          break;
        }
      }
    }
    return missed;
  };
  const int still = misses(0, 0);
  if (still == 0) return {0, 0};
  std::array<int, 2> best{0, 0};
  int best_missed = still, best_length = 0;
  for (int dy = -reach; dy <= reach; ++dy) {
    for (int dx = -reach; dx <= reach; ++dx) {
      if (dx == 0 && dy == 0) continue;
      const int missed = misses(dx, dy);
      const int length = dx * dx + dy * dy;
      if (missed < best_missed || (missed == best_missed && best_length > 0 && length < best_length)) {
        best = {dx, dy};
        best_missed = missed;
        best_length = length;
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
                   const FrameDots* previous, FrameDots* dots)
      : sources_(sources), width_(width), n_(oversample), previous_(previous), dots_(dots) {}

  void recolour(int y, std::span<const std::int32_t> root,
                std::span<std::uint32_t> ids) const override {
    const int w = static_cast<int>(root.size());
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
      for (int x = 0; x < w; ++x) {
        const std::int32_t s = sources[x / n_];
        if (s < 0) continue;
        const std::size_t row = static_cast<std::size_t>(s / width_);
        const std::size_t at =
            row * previous_->width + static_cast<std::size_t>(s % width_) * n_ + x % n_;
        const auto chain =
            static_cast<std::uint32_t>(row * previous_->width + previous_->chains[at]);
        const std::int32_t r = root[x];
        const std::uint32_t weight = s == y * width_ + x / n_ ? 1 : moved_weight;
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
      for (int x = 0; x < w; ++x) {
        const std::int32_t s = sources[x / n_];
        const std::int32_t r = root[x];
        if (s < 0 || voted[r] != 2) continue;
        const std::size_t row = static_cast<std::size_t>(s / width_);
        const std::size_t at =
            row * previous_->width + static_cast<std::size_t>(s % width_) * n_ + x % n_;
        Claim& claim = claims[claim_of[r]];
        if (static_cast<std::uint32_t>(row * previous_->width + previous_->chains[at]) ==
            claim.lineage)
          claim.pixels += s == y * width_ + x / n_ ? 1 : static_cast<std::int32_t>(moved_weight);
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
      const std::size_t start = static_cast<std::size_t>(y) * dots_->width;
      std::uint8_t* out = dots_->ids.data() + start;
      std::int32_t* chains = dots_->chains.data() + start;
      for (int x = 0; x < w; ++x) {
        out[x] = static_cast<std::uint8_t>(ids[x]);
        chains[x] = root[x];
      }
    }
  }

 private:
  const std::int32_t* sources_;
  int width_, n_;
  const FrameDots* previous_;
  FrameDots* dots_;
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

std::vector<std::int32_t> dot_sources(const DepthField& previous_depth, const DepthField& depth) {
  const int w = depth.width, h = depth.height;
  const std::size_t n = static_cast<std::size_t>(w) * h;
  std::vector<std::int32_t> sources(n);
  std::vector<std::uint8_t> row_changed(h, 0);
  bool any_change = false;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const std::size_t p = static_cast<std::size_t>(y) * w + x;
      sources[p] = static_cast<std::int32_t>(p);
      if (previous_depth.values[p] != depth.values[p]) row_changed[y] = 1;
    }
    any_change = any_change || row_changed[y];
  }
  if (!any_change) return sources;

  std::vector<std::int32_t> label;
  const int surfaces = label_surfaces(depth, label);
  // Which surfaces hold a change, and their occluding edges.
  std::vector<std::uint8_t> changed(surfaces, 0);
  std::vector<std::vector<Edge>> edges(surfaces);
  for (std::int32_t p = 0; p < static_cast<std::int32_t>(n); ++p) {
    if (!near(previous_depth.values[p], depth.values[p])) changed[label[p]] = 1;
  }
  for (std::int32_t p = 0; p < static_cast<std::int32_t>(n); ++p) {
    if (!changed[label[p]]) continue;
    const int x = p % w, y = p / w;
    const auto edge = [&](std::int32_t q) {
      if (depth.values[p] > depth.values[q] + tolerance) edges[label[p]].push_back({p, q});
    };
    if (x > 0) edge(p - 1);
    if (x + 1 < w) edge(p + 1);
    if (y > 0) edge(p - w);
    if (y + 1 < h) edge(p + w);
  }
  std::vector<std::array<int, 2>> motion(surfaces, {0, 0});
  for (int s = 0; s < surfaces; ++s) {
    if (!changed[s] || edges[s].empty()) continue;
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
  for (int y = 0; y < h; ++y) {
    if (!row_changed[y]) continue;
    for (int x = 0; x < w; ++x) {
      const std::size_t p = static_cast<std::size_t>(y) * w + x;
      const auto [dx, dy] = motion[label[p]];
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
  const std::vector<std::int32_t> sources = dot_sources(previous_depth, depth);
  size_dots(dots, depth, settings);
  const MajorityRecolour majority(sources.data(), depth.width, settings.oversample,
                                  &previous_dots, dots);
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
    picture = make_coherent_frame(previous_depth_, previous_dots_, depth, colours_, settings, &dots_);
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
