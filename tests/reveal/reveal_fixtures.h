// What the reveal tests share: known depth maps (a sphere, steps, a ramp), pictures as 8-bit
// samples, a pattern texture, Netpbm files for another tool, and the accuracy measure.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/image_read.h"
#include "sirds/reveal.h"

namespace rdot::testing {

// Depth z in [0, 1] (1 nearest) per pixel, row-major.
struct DepthTruth {
  int width = 0;
  int height = 0;
  std::vector<double> z;
};

// A sphere of radius 0.35 of the shorter side, centred, over the far plane.
DepthTruth sphere_depth(int width, int height);
// A plate over the middle of the far plane, cut into `levels` bands from left to right, the
// band i (1 to levels) at depth i / levels.
DepthTruth steps_depth(int width, int height, int levels);
// Depth rising from 0 at the left edge to 1 at the right.
DepthTruth ramp_depth(int width, int height);

struct RasterPicture {
  int width = 0;
  int height = 0;
  int channels = 0;
  std::vector<std::uint8_t> samples;
};

// The image's samples scaled to 8 bits.
RasterPicture eight_bit(const RasterImage& image);
// The depth as an 8-bit grey picture, 255 nearest.
RasterPicture grey_picture(const DepthTruth& depth);
// An RGB texture without repeats of its own: colour noise on a coarse grid, smoothly
// interpolated, with fine grain.
RasterPicture value_noise_pattern(int width, int height, unsigned seed);
// Writes a binary PGM (1 channel) or PPM (3 channels).
void write_netpbm(const std::string& path, const RasterPicture& picture);

struct Fit {
  double within = 0;  // the share of the measured pixels within 0.05 of the true depth
  double slope = 0;   // of the fit of true depth to grey: positive when white is near
  int measured = 0;
  // The same share among the measured pixels off the far plane (true depth over 0.02): a flat
  // answer fails here however much of the picture is background.
  double within_shape = 0;
  int measured_shape = 0;
  int unknown = 0;  // pixels that would have been measured but are unknown
};

// Fits the true depth to the revealed grey by least squares (refitted without the points off
// the first line by over 0.1) over the pixels more than 8 pixels
// from a depth edge (a step of more than 0.02 between neighbours) and more than `border` pixels
// from the left and right edges, then measures how many lie within 0.05 of the fit. Unknown
// pixels (result.known 0) are counted apart.
Fit accuracy(const DepthTruth& truth, const RevealResult& result, int border);

}  // namespace rdot::testing
