// The view subcommand: a window that shows the stereogram of a depth map and makes it again on
// every change (see view_state.h for its keys, view_frames.h for its pictures).
//
// run_view takes the arguments after the word "view" and returns the exit status: 0 when the
// user quits or closes the window, 2 with one line on standard error for bad arguments or when
// no window can be opened. It is the whole of the rdot_stereogram_view program, which
// "rdot_stereogram view" starts, so that make and reveal never load SDL.
#pragma once

#include <span>
#include <string_view>

namespace rdot {

int run_view(std::span<const std::string_view> args);

}  // namespace rdot
