#include "make_inputs.h"

#include <charconv>
#include <cmath>

#include "stereogram/depth_map.h"

namespace rdot {
namespace {

constexpr int default_width = 1280;
constexpr int default_height = 800;

}  // namespace

DepthField builtin_depth(int width, int height) {
  std::vector<int> levels;
  int max_level = 0;
  for (const std::string_view line : built_in_depth_lines()) {
    std::string_view rest = line;
    while (!rest.empty()) {
      while (!rest.empty() && (rest.front() == ' ' || rest.front() == ',')) rest.remove_prefix(1);
      int value = 0;
      const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
      if (error != std::errc()) break;
      levels.push_back(value);
      max_level = std::max(max_level, value);
      rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
    }
  }
  return cell_depth(levels, depth_columns, depth_rows, std::max(1, max_level), width, height);
}

DepthField load_depth(const MakeOptions& o) {
  DepthField depth;
  if (o.text) {
    depth = text_depth(*o.text, o.width.value_or(default_width), o.height.value_or(default_height));
  } else if (o.builtin) {
    depth = builtin_depth(o.width.value_or(default_width), o.height.value_or(default_height));
  } else {
    throw InputError("reading depth map files is not yet available");
  }
  if (o.invert) invert_depth(depth);
  smooth_depth(depth, o.smoothing);
  return depth;
}

ColourChoice load_colours(const MakeOptions& o, double /*far_period*/) {
  ColourChoice choice;
  if (o.pattern_path) throw InputError("reading pattern files is not yet available");
  switch (o.colours) {
    case DotColours::program: choice.dots = program_dot_mix(); break;
    case DotColours::black_and_white: choice.dots = black_and_white_mix(); break;
    case DotColours::grey: choice.dots = grey_mix(); break;
    case DotColours::count: choice.dots = colour_mix(o.colour_count); break;
  }
  return choice;
}

}  // namespace rdot
