// The inputs of "rdot_stereogram make": the depth field and the colours, from files, a word or
// the program's own map, checked against the pixel limit before anything large is allocated.
#pragma once

#include <string>

#include "autostereogram/stereogram.h"
#include "base/error.h"
#include "make_options.h"

namespace rdot {

// Bad input or an output that cannot be written: one line, exit status 2.
using InputError = Error;

// The depth field at the output size: read or drawn, resampled, inverted and smoothed as asked,
// on up to threads threads where it helps.
DepthField load_depth(const MakeOptions& options, int threads);

// The random dots, the pattern (checked against the far-plane period, scaled when asked), or
// the texture (stretched to width x height, the picture's size, where it differs).
ColourChoice load_colours(const MakeOptions& options, double far_period, int width, int height);

// The program's own depth map (32 x 20 cells, levels 0 to 2) stretched over width x height.
DepthField builtin_depth(int width, int height);

}  // namespace rdot
