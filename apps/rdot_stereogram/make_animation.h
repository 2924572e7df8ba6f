// "rdot_stereogram make" of a sequence of depth maps: several DEPTH files, a folder of them, a
// numbered pattern (frame-%04d.png), an animated GIF, WebP or PNG, or a depth video; out to an
// animated GIF, WebP or PNG, a video or a folder of numbered PNGs (--frames). Frame k is the
// stereogram of depth frame k with the still's settings, its dots kept from frame k - 1 where
// the surface stays (see sirds/coherent_frames.h).
#pragma once

#include "make_options.h"

namespace rdot {

// Whether the options ask for an animation (by the output, the number of inputs, or an input
// that is a folder, a pattern or an animated file).
bool wants_animation(const MakeOptions& options);

// The whole command for an animation; throws Error with one line for bad input, leaving no
// output.
void make_animation(const MakeOptions& options);

}  // namespace rdot
