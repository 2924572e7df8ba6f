// The background tile and the random colour draw.
//
// Tile is the 32 x 40 block of colour indices that each tile trial draws anew from the random
// source, column by column, previewing every pixel at once at (20, 70). draw_colour is the one
// random colour draw of the program; the stereogram builder uses it again for the gaps it opens.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "display/graphics_screen.h"
#include "numeric/conversions.h"
#include "numeric/random_source.h"
#include "program/picture_parameters.h"

namespace rdot {

inline constexpr int tile_columns = settled_tile_width;
inline constexpr int tile_rows = 40;
static_assert(settled_tile_height <= tile_rows, "the settled tile must fit the array");

struct Tile {
  std::array<std::array<ColourIndex, tile_rows>, tile_columns> cells{};  // [x][y], all 0 at start
  ColourIndex& at(int x, int y) { return cells[x][y]; }
  ColourIndex at(int x, int y) const { return cells[x][y]; }
};

// One draw: the index drawn and, when the colour table has a row for it, that row's colour.
struct ColourDraw {
  std::int16_t index = 0;
  bool has_colour = false;
  ColourIndex colour = 0;
};

// The colour stored for each drawn index 0 to 4; other indices store nothing.
inline constexpr std::array<ColourIndex, 5> colour_table = {0, 15, 12, 10, 9};

// The draw's arithmetic for one set of parameters, worked out once for a loop of draws. With r =
// state / 2^24, the sum random_scale x r + random_bias counted in units of 2^-32 is the whole
// number random_scale x state x 2^8 + random_bias x 2^32 whenever the bias is a whole number of
// units below 2^20 in size (the settled 0.3f is 10066330 x 2^-25); the double sum is exact then
// too, and its floor is the integer quotient by 2^32. Other biases take the real arithmetic.
struct ColourDrawRule {
  explicit ColourDrawRule(const PictureParameters& p) : scale(p.random_scale), bias(p.random_bias) {
    const double units = p.random_bias * 0x1p32;
    exact = std::fabs(p.random_bias) < 0x1p20 &&
            units == static_cast<double>(static_cast<std::int64_t>(units));
    bias_units = exact ? static_cast<std::int64_t>(units) : 0;
    scale_units = std::int64_t{scale} * 256;
    // |floor(sum)| stays below 2^15 when |scale| + |bias| + 1 does: no draw can overflow.
    never_overflows = exact && std::abs(scale) + std::fabs(bias) + 1 < 32768.0;
    // The index moves one way with the state, so its ends are those of the states 0 and 2^24 - 1.
    if (never_overflows) {
      const std::int64_t low = std::min(exact_index(0), exact_index(0xFFFFFF));
      const std::int64_t high = std::max(exact_index(0), exact_index(0xFFFFFF));
      always_coloured = low >= 0 && high < static_cast<std::int64_t>(colour_table.size());
    }
  }

  // The index drawn for a random state, on the exact integer path. REQUIRES: exact.
  std::int64_t exact_index(std::uint32_t state) const {
    // An arithmetic shift: the floor of the sum / 2^32.
    return (scale_units * state + bias_units) >> 32;
  }

  std::int16_t scale;
  double bias;
  bool exact;
  bool never_overflows;
  bool always_coloured = false;  // every draw's index has a row in the colour table
  std::int64_t bias_units;
  std::int64_t scale_units;  // random_scale x 2^8: the scale's share per unit of the state
};

// Draws one random colour: index = to_int16(floor_real(random_scale x r + random_bias)).
// Consumes exactly one value of the random source.
inline ColourDraw draw_colour(const ColourDrawRule& rule, RandomState& random) {
  const double r = next_random(random);
  std::int16_t index;
  if (rule.exact) {
    const std::int64_t floor = rule.exact_index(random.state);
    if (floor < -32768 || floor > 32767) detail::raise_overflow();
    index = static_cast<std::int16_t>(floor);
  } else {
    index = to_int16(floor_real(rule.scale * r + rule.bias));
  }
  if (index < 0 || index >= static_cast<int>(colour_table.size())) return {index, false, 0};
  return {index, true, colour_table[index]};
}

inline ColourDraw draw_colour(const PictureParameters& parameters, RandomState& random) {
  return draw_colour(ColourDrawRule(parameters), random);
}

// The same draw where the rule says that none can overflow: stores the colour in `target` when
// the table has a row for the index, else leaves it.
template <typename Target>
inline void draw_colour_into(const ColourDrawRule& rule, RandomState& random, Target& target) {
  next_random(random);
  const std::int64_t index = rule.exact_index(random.state);
  if (static_cast<std::uint64_t>(index) < colour_table.size()) {
    target = static_cast<Target>(colour_table[index]);
  }
}

// `count` draws where the rule says that every one has a colour, their colours stored in
// target[0], target[step], target[2 x step], ... in turn. REQUIRES: rule.always_coloured.
template <typename Target>
inline void draw_colours(const ColourDrawRule& rule, RandomState& random, Target* target, int count,
                         std::ptrdiff_t step) {
  // Locals, so that stores through `target` (which may alias them) leave them in registers.
  const std::int64_t scale_units = rule.scale_units, bias_units = rule.bias_units;
  std::uint32_t state = random.state;
  // Unrolled: most blocks are the eight draws of a map cell.
#pragma GCC unroll 8
  for (; count > 0; --count, target += step) {
    state = next_random_state(state);
    *target = static_cast<Target>(colour_table[(scale_units * state + bias_units) >> 32]);
  }
  random.state = state;
}

// Fills Tile anew, x outer and y inner, and plots each entry at (x + 20, y + 70) as it is drawn.
void generate_tile(const PictureParameters& parameters, RandomState& random, Tile& tile,
                   Display& display);

}  // namespace rdot
