// The view subcommand: a window that shows the stereogram of a depth map and makes it again on
// every change (see view_state.h for its keys, view_frames.h for its pictures).
//
// run_view takes the arguments after the word "view" and returns the exit status: 0 when the
// user quits or closes the window, 2 with one line on standard error for bad arguments or when
// no window can be opened. It is the whole of the rdot_stereogram_view program, which
// "rdot_stereogram view" starts, so that make and reveal never load SDL.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "autostereogram/stereogram.h"
#include "make_options.h"

namespace rdot {

int run_view(std::span<const std::string_view> args);

// Writes the stereogram to a new file rdot_stereogram-YYYYMMDD-HHMMSS.png (the local time at
// the call) in the current directory, never over an existing file: -2, -3, ... are added to the
// name where one exists. The PNG records the make arguments of options and seed, as make's do.
// Returns the name written, or sets error to one line.
std::string save_stereogram(const StereogramImage& picture, const MakeOptions& options,
                            std::uint64_t seed, int threads, std::string& error);

}  // namespace rdot
