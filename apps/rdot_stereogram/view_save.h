// Saving what "rdot_stereogram view" shows: the stereogram as a PNG that make can make again.
#pragma once

#include <cstdint>
#include <string>

#include "make_options.h"
#include "sirds/stereogram.h"
#include "view_frames.h"

namespace rdot {

// Writes the stereogram to a new file rdot_stereogram-YYYYMMDD-HHMMSS.png (the local time at
// the call) in the current directory, never over an existing file: -2, -3, ... are added to the
// name where one exists. The PNG records the make arguments of options and seed, as make's do.
// With a depth (the picture was made from the depth revealed from a stereogram), that depth is
// written first, as a grey PNG NAME-depth.png beside it, and the arguments name it as the map.
// Returns the name written; throws Error with one line when nothing could be saved.
std::string save_stereogram(const StereogramImage& picture, const MakeOptions& options,
                            std::uint64_t seed, int threads, const GreyPicture* depth = nullptr);

}  // namespace rdot
