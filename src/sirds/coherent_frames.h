// Animated stereograms whose random dots stay where the surface stays.
//
// Frame k is the stereogram of depth frame k with every setting of a still; only the dot colours
// of its chains are chosen from the frame before. Made independently (a fresh seed a frame), the
// dots would boil; with one fixed seed, a row keeps its colours only left of its first change,
// since every chain after it draws a different number of the row's stream (on a disc moving over
// a plane, about 75% of the pixels that could keep their colour do).
//
// The method here, surface-following majority: each pixel of the new frame is given a source
// pixel of the frame before, where the same surface was:
// - the new depth map is cut into surfaces, 4-connected pixels whose neighbours differ by at
//   most a small tolerance (514 of 65535: two levels of an 8-bit map);
// - a surface that holds changed pixels is given the motion (within 32 pixels each way) that
//   best maps its occluding edges (its pixels nearer than a neighbour, with that neighbour) onto
//   the same edges of the previous depth map; where no motion fits clearly better than none, it
//   stays. Depth alone says nothing of a flat surface sliding along itself, so such a surface
//   keeps its dots in place; a shape moving over another is followed by its edges;
// - a pixel's source is itself moved by its surface's motion where the previous depth there is
//   its own, else the same pixel where its depth did not change, else none (newly uncovered).
//   In a row whose depth did not change at all, every pixel is its own source.
// Each chain of the new frame then takes the colour of the chain of the previous frame (its
// lineage) that most of its pixels' sources belong to: a weighted Boyer-Moore vote, a pixel
// carried by a motion counting twice, so that a moving shape keeps more of its dots than the
// still surface behind it loses. The vote is by lineage, not colour (by colour the commonest
// colours would win ever more chains), and a lineage goes to one chain of a row at most, the
// one with most of it: copied to two, its colour would repeat along the row at a distance no
// depth gives, and frame after frame the copies spread into short repeating streaks (ghost
// surfaces). Chains left without a lineage keep the dot drawn from the frame's own seed.
// A row with no change has the same chains over the same colours, so it keeps every dot; in a
// row with a change only the chains that cross the moving shape give up a side.
// On the 12-frame disc-and-box sequence of the tests (192 x 128, a disc of radius 28 moving 4
// pixels a frame over a plane, beside a static box), of the pixels that could keep their
// colour, 84.0% do in rows with a change (fixed seed: 66.4%; a fresh seed a frame: 0.4%), and
// 100% in rows without; 32.7% of the disc's inner pixels carry the dot of the disc pixel they
// were (fixed seed: 6.1%). A chain crossing the disc holds pixels of both; weighting moved
// pixels three times makes the disc carry 92% but leaves only 32% of the plane's dots in place.
#pragma once

#include <cstdint>
#include <vector>

#include "sirds/stereogram.h"

namespace rdot {

// The dot and chain of every working pixel of a frame (palette indices of ColourChoice::dots),
// before guides were drawn over them: width x oversample by height.
struct FrameDots {
  int width = 0;  // working pixels
  int height = 0;
  std::vector<std::uint8_t> ids;
  // Each pixel's chain: the index (row x width + column) of its leftmost pixel.
  std::vector<std::int32_t> chains;
};

// Where each pixel of depth finds its dots in previous_depth: the index of a pixel of the frame
// before (y x width + x), or -1 for none; on up to threads threads, the same whatever their
// number. REQUIRES: both of one size.
std::vector<std::int32_t> dot_sources(const DepthField& previous_depth, const DepthField& depth,
                                      int threads = 1);

// The seed of frame k of an animation made with the given seed: frame 0 takes the seed itself,
// so it is the still made with it.
std::uint64_t frame_seed(std::uint64_t seed, int frame);

// Frame k (k >= 1) of an animation: the stereogram of depth, its chains coloured from the previous
// frame's dots (previous_dots, of previous_depth) as described above; dots, if not null, receives
// the frame's own. With a pattern, a texture or a mask there are no dots to keep: the frame is the
// still. REQUIRES: depth and previous_depth of one size; previous_dots made with the same
// settings at that size.
StereogramImage make_coherent_frame(const DepthField& previous_depth,
                                    const FrameDots& previous_dots, const DepthField& depth,
                                    const ColourChoice& colours, const StereogramSettings& settings,
                                    FrameDots* dots);

// The first frame (the still), its dots into dots when not null.
StereogramImage make_first_frame(const DepthField& depth, const ColourChoice& colours,
                                 const StereogramSettings& settings, FrameDots* dots);

// Frames one after another, holding only the previous frame's depth and dots.
class AnimationFrames {
 public:
  // coherent false: each frame is the still made from frame_seed(settings.seed, k).
  AnimationFrames(ColourChoice colours, StereogramSettings settings, bool coherent);
  StereogramImage next(const DepthField& depth);
  int frames_made() const { return made_; }

 private:
  ColourChoice colours_;
  StereogramSettings settings_;
  bool coherent_;
  int made_ = 0;
  DepthField previous_depth_;
  FrameDots previous_dots_, dots_;
};

}  // namespace rdot
