// The options that say how a 3D model is seen (depth, and make of a model): turn, view, margin
// and depth range. One parser for both commands.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "model/depth_render.h"

namespace rdot {

// True when name is one of the view options (--rotate, --perspective, --margin, --depth-range).
bool is_model_view_option(std::string_view name);

// Applies one view option's value to view. Returns an error line (without the option's name),
// or nothing when the value is good.
std::optional<std::string> apply_model_view_option(std::string_view name, std::string_view value,
                                                   DepthView& view);

// The view options' lines of a --help text.
extern const std::string_view model_view_usage;

}  // namespace rdot
