// Recovering the depth map hidden in a single-image stereogram.
//
// reveal_depth takes the picture's colours and finds, for each pixel, the separation at which the
// picture repeats around it, then turns separations into depth. It needs no knowledge of how the
// picture was made: the range of separations comes from the picture itself. The result is a grey
// depth map of the picture's size, 255 nearest and 0 farthest, stretched over the depth range the
// picture shows. Only the stereogram's own area is read (frames, plain borders and guide bands
// are unknown, as are pixels no pair explains). A result is given only when it is trusted; else
// a one-line reason: no repeating period (noise, a photograph, a depth map, a blank picture), too
// little of it readable, rows that disagree, or one plane alone (a flat plane, a wallpaper).
//
// Rows are computed independently, on as many threads as asked; the result never depends on the
// thread count.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/uncleared_vector.h"

namespace rdot {

// A picture of 8-bit samples, row-major, channels interleaved: 1 grey, 2 grey+alpha, 3 RGB,
// 4 RGBA (alpha is ignored).
struct PictureView {
  int width = 0;
  int height = 0;
  int channels = 0;
  std::span<const std::uint8_t> samples;
};

struct RevealOptions {
  bool cross_eyed = false;          // the picture is made for crossed eyes: nearer repeats wider
  double eye_separation = 0;        // E in pixels; 0 takes twice the far plane's separation
  double depth_fraction = 1.0 / 3;  // mu: the depth range as a fraction of the viewing distance
  int threads = 1;                  // at least 1
  bool force = false;         // a result it does not trust is kept, with a warning, not refused
  bool sixteen_bits = false;  // depth16 too
};

struct RevealResult {
  std::string refusal;  // empty when a depth map was found, else why not (one line)
  int width = 0;
  int height = 0;
  UnclearedVector<std::uint8_t> depth;  // width * height grey values, 255 near
  // The separations found, in pixels: the far plane's (the widest repeat for wall-eyed viewing)
  // and the nearest plane's.
  int far_separation = 0;
  int near_separation = 0;
  // Each pixel's separation in 1/16 pixel, before it is turned into depth.
  UnclearedVector<std::uint16_t> separation_sixteenths;
  // Per pixel 1 where the depth was read, 0 where it is unknown (outside the stereogram, or no
  // pair matched there).
  UnclearedVector<std::uint8_t> known;
  UnclearedVector<std::uint16_t> depth16;  // with sixteen_bits: the depth in 0..65535
  // The stereogram's own area (frames, plain borders and guide bands left out), the share of it
  // read, and the confidence: that share times the share of read pixels whose row agrees with its
  // neighbours. A result is trusted when 90% of the area is read, rows agree and more than one
  // depth shows; otherwise refused, or kept with `warning` saying why when forced.
  int region_x = 0, region_y = 0, region_width = 0, region_height = 0;
  double read_share = 0;
  double confidence = 0;
  std::string warning;
  // The separations read, narrowest and widest (to 1/16 pixel, 1% either side left out).
  double narrowest = 0;
  double widest = 0;
};

// REQUIRES picture.samples.size() == width * height * channels, channels 1 to 4.
RevealResult reveal_depth(const PictureView& picture, const RevealOptions& options);

// A red/cyan anaglyph (RGB, width * height * 3) of the picture seen in depth: the left eye's view
// in red, the right eye's in green and blue, each made by shifting the picture's pixels by their
// depth (nearer ones in front of the screen). depth is reveal_depth's result.
std::vector<std::uint8_t> make_anaglyph(const PictureView& picture, const RevealResult& depth);

}  // namespace rdot
