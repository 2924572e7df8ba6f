// Where the colours of a stereogram come from: random dots drawn from a weighted mix of colours,
// or a pattern picture repeated across and down the stereogram.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "display/palette.h"

namespace rdot {

// Random dots: each fresh dot is colour i with probability weights[i] / sum of weights.
struct DotMix {
  std::vector<Rgb> colours;            // 1 to 256
  std::vector<std::uint32_t> weights;  // one per colour, each >= 1
};

// The mix of the program's own background tile: black 7/30, bright white 1/3, light red 1/3,
// light green 1/10.
DotMix program_dot_mix();
// Black and white, half each.
DotMix black_and_white_mix();
// The 256 grey levels, each as likely.
DotMix grey_mix();
// count distinct saturated colours (2 to 256) spread over the hues, each as likely.
DotMix colour_mix(int count);

// A pattern picture, RGB.
struct PatternImage {
  int width = 0;
  int height = 0;
  std::vector<Rgb> pixels;  // width x height, row-major
};

// The pattern scaled by bilinear interpolation to the given width, its height by the same factor
// (at least 1 row).
PatternImage scale_pattern(const PatternImage& pattern, int width);

// The pattern moved right by `right` and down by `down` pixels, wrapping around (either may be
// negative), so that its tiles start that far along.
PatternImage shift_pattern(const PatternImage& pattern, int right, int down);

// Each pixel of the pattern made a factor x factor block. REQUIRES: factor >= 1.
PatternImage magnify_pattern(const PatternImage& pattern, int factor);

// The picture stretched to width x height, each pixel taken from the nearest source pixel (so no
// colour is made that the picture does not have). REQUIRES: width, height >= 1.
PatternImage stretch_nearest(const PatternImage& picture, int width, int height);

// The background of a texture picture: the colour most of its four corners share, the top left
// one's on a tie (an object on a plain ground reaches no corner). REQUIRES: a non-empty picture.
Rgb corner_background(const PatternImage& picture);

}  // namespace rdot
