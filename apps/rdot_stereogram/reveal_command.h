// The reveal subcommand: recovers the depth map hidden in a stereogram.
//
// run_reveal takes the arguments after the word "reveal" and returns the process exit status; it
// writes its own messages to standard error.
#pragma once

#include <span>
#include <string_view>

namespace rdot {

int run_reveal(std::span<const std::string_view> args);

}  // namespace rdot
