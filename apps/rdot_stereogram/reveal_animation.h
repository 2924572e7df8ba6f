// "rdot_stereogram reveal" of an animation (animated GIF, WebP or PNG, or a video): the depth
// map of every frame, written frame by frame as an animation of the same kind of file OUT names.
#pragma once

#include <string>

#include "sirds/reveal.h"

namespace rdot {

// Whether path holds an animation that reveal reads frame by frame.
bool is_animated_input(const std::string& path);

// Reveals every frame of input into output (by its extension: .gif, .webp, .png, .mp4, .mkv or
// .webm; "-" is APNG). A frame whose depth is not trusted ends the run with status 2 and a line
// naming it, no output left; with force, a warning names it and its best guess is written (or,
// where no depth is found at all, a flat one).
// Throws Error with one line when the animation cannot be read, revealed or written.
void reveal_animation(const std::string& input, const std::string& output,
                      const RevealOptions& options, bool force);

}  // namespace rdot
