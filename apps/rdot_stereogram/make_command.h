// The make subcommand: a stereogram of a depth map, written to a file.
//
// run_make takes the arguments after the word "make" and returns the process exit status: 0 when
// the picture was written, 2 with one line on standard error for bad arguments or bad input (no
// output file is left behind then).
#pragma once

#include <span>
#include <string_view>

namespace rdot {

int run_make(std::span<const std::string_view> args);

}  // namespace rdot
