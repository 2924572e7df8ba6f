// The depth subcommand: the depth map of a 3D model, written as a 16-bit grey picture.
//
// run_depth takes the arguments after the word "depth" and returns the process exit status: 0 when
// the picture was written, 2 with one line on standard error for bad arguments or a model that
// cannot be read (no output file is left behind then).
#pragma once

#include <span>
#include <string_view>

namespace rdot {

int run_depth(std::span<const std::string_view> args);

}  // namespace rdot
