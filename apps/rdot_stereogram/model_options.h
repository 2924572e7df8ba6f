// The options that say how a 3D model is seen: turn, view, margin and depth range.
#pragma once

#include <functional>
#include <string_view>

#include "model/depth_render.h"
#include "option_parser.h"

namespace rdot {

// Adds --rotate, --perspective, --margin and --depth-range to parser, each setting its part of
// view; given, when set, hears each one given (its name and value) once it is applied.
void add_model_view_options(
    OptionParser& parser, DepthView& view,
    std::function<void(std::string_view name, std::string_view value)> given = {});

// The view options' lines of a --help text.
extern const std::string_view model_view_usage;

}  // namespace rdot
