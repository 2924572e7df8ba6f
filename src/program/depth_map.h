// The built-in depth map: one level per 8 x 8 cell of the 256 x 160 picture, 0 for the background
// plane and 1 or 2 for the hidden shape. It is loaded once, after a tile is accepted, by reading
// the twenty built-in text lines through the number-list reader.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "numeric/number_list.h"

namespace rdot {

inline constexpr int depth_columns = 32;
inline constexpr int depth_rows = 20;

struct DepthMap {
  std::array<std::array<std::int16_t, depth_rows>, depth_columns>
      cells{};  // [c][r], all 0 at start
  constexpr std::int16_t& at(int c, int r) { return cells[c][r]; }
  constexpr std::int16_t at(int c, int r) const { return cells[c][r]; }
};

// The twenty lines of the built-in map, row 0 first, each " v,v,...,v" with 32 values.
std::span<const std::string_view> built_in_depth_lines();

// Reads 640 numbers from the number list into the map (r outer, c inner), then sets max_depth to
// the largest value (c outer, r inner; signed, starting from 0).
void load_depth_map(NumberList& list, DepthMap& map, std::int16_t& max_depth);

// The level of map cell (c, r). REQUIRES 0 <= c < 32, 0 <= r < 20.
inline std::int16_t depth_at(const DepthMap& map, int c, int r) {
  return map.at(c, r);
}

}  // namespace rdot
