#include "program/depth_map.h"

#include <array>

namespace rdot {
namespace {

// The hidden shape, row 0 at the top: letters at level 2 in rows 2 to 7 and a figure at level 1
// in rows 10 to 18, on the level-0 background plane.
constexpr std::array<std::string_view, depth_rows> lines = {
    " 0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0",
    " 0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0",
    " 0,0,0,0,0,2,0,0,0,2,0,0,2,2,0,2,2,2,0,2,0,0,0,2,0,0,2,2,2,2,0,0",
    " 0,0,0,0,0,2,2,0,2,2,0,2,0,2,0,2,0,2,0,2,0,0,2,2,0,2,0,0,0,2,0,0",
    " 0,0,0,0,0,2,0,2,0,2,0,2,0,2,0,2,0,0,0,2,0,2,0,2,0,0,2,2,2,2,0,0",
    " 0,0,0,0,0,2,0,0,0,2,0,2,2,2,0,2,0,0,0,2,2,0,0,2,0,0,0,0,2,2,0,0",
    " 0,0,0,0,0,2,0,0,0,2,0,2,0,2,0,2,0,0,0,2,0,0,0,2,0,0,0,2,0,2,0,0",
    " 0,0,0,0,0,2,0,0,0,2,0,2,0,2,0,2,0,0,0,2,0,0,0,2,0,0,2,0,0,2,0,0",
    " 0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0",
    " 0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0",
    " 0,0,0,0,0,0,0,0,1,1,1,1,1,1,1,0,0,0,1,1,1,1,1,1,1,0,0,0,0,0,0,0",
    " 0,0,0,0,0,0,0,0,0,1,1,1,1,1,1,0,0,0,1,1,1,1,1,1,1,1,0,0,0,0,0,0",
    " 0,0,0,0,0,0,0,0,0,0,0,0,1,1,0,0,0,0,0,1,1,0,0,0,0,1,1,0,0,0,0,0",
    " 0,0,0,0,0,0,0,0,0,0,1,1,0,0,0,0,0,0,0,1,1,0,0,0,0,1,1,0,0,0,0,0",
    " 0,0,0,0,0,0,0,0,1,1,1,1,0,0,0,0,0,0,0,1,1,0,0,0,0,1,1,0,0,0,0,0",
    " 0,0,0,0,0,0,0,0,0,0,1,1,1,1,0,0,0,0,0,1,1,0,0,0,0,1,1,0,0,0,0,0",
    " 0,0,0,0,0,0,0,0,0,0,0,0,0,1,1,0,0,0,0,1,1,0,0,0,0,1,1,0,0,0,0,0",
    " 0,0,0,0,0,0,0,0,1,1,0,0,0,1,1,0,0,0,1,1,1,1,1,1,1,1,0,0,0,0,0,0",
    " 0,0,0,0,0,0,0,0,0,1,1,1,1,1,0,0,0,0,1,1,1,1,1,1,1,0,0,0,0,0,0,0",
    " 0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0",
};

// Reads the cells (r outer, c inner) and the largest level (signed, from 0). The largest level
// is the same in any order, so it is found while the cells are read; it is stored only once they
// all have been, as when it is looked for afterwards.
constexpr void read_cells(NumberList& list, DepthMap& map, std::int16_t& max_depth) {
  std::int16_t largest = 0;
  for (int r = 0; r < depth_rows; ++r) {
    for (int c = 0; c < depth_columns; ++c) {
      const std::int16_t level = read_list_integer(list);
      map.at(c, r) = level;
      if (level > largest) largest = level;
    }
  }
  max_depth = largest;
}

// The built-in lines read from their start by the compiler: the map, its largest level and the
// list's position afterwards are the same at every run.
struct LoadedMap {
  DepthMap map;
  std::int16_t max_depth = 0;
  NumberList list_after;
};
constexpr LoadedMap built_in_map = [] {
  NumberList list(lines);
  LoadedMap loaded{{}, 0, list};
  read_cells(list, loaded.map, loaded.max_depth);
  loaded.list_after = list;
  return loaded;
}();

}  // namespace

std::span<const std::string_view> built_in_depth_lines() {
  return lines;
}

void load_depth_map(NumberList& list, DepthMap& map, std::int16_t& max_depth) {
  const std::span<const std::string_view> given = list.lines();
  if (given.data() == lines.data() && given.size() == lines.size() && list.line() == 0 &&
      list.character() == 0) {
    map = built_in_map.map;
    max_depth = built_in_map.max_depth;
    list = built_in_map.list_after;
    return;
  }
  read_cells(list, map, max_depth);
}

}  // namespace rdot
