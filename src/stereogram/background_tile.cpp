#include "stereogram/background_tile.h"

#include <cstring>
#include <type_traits>

#include "base/cpu_features.h"

namespace rdot {
namespace {

// Draws where every index has a colour, eight a step in 32-bit lanes where the processor has AVX2
// (chosen at run time; the baseline build targets SSE2 only). Lane j holds the state j + 1 steps
// on, (a^(j+1) x state + c_(j+1)) mod 2^24. The index, the floor of (scale x state x 2^8 + bias
// units) / 2^32, is the floor of (scale x state + the floor of bias units / 2^8) / 2^24 (a floor
// of a floor), which stays inside 32 bits for the scales and biases that `usable` admits; the
// colour comes from a 16-byte table by one byte shuffle.
class LaneDraws {
 public:
  explicit LaneDraws(const ColourDrawRule& rule)
      : usable_(has_lanes() && rule.always_coloured && std::abs(rule.scale) <= 63 &&
                std::abs(rule.bias_units >> 8) < (std::int64_t{1} << 30)),
        scale_(rule.scale),
        bias_(usable_ ? static_cast<std::int32_t>(rule.bias_units >> 8) : 0) {
    std::uint32_t multiplier = 1, increment = 0;
    for (int lane = 0; lane < 8; ++lane) {
      multiplier *= 214013u;
      increment = 214013u * increment + 2531011u;
      multipliers_[lane] = multiplier;
      increments_[lane] = increment;
    }
    for (std::size_t i = 0; i < colour_table.size(); ++i)
      colours_[i] = colours_[16 + i] = static_cast<std::uint8_t>(colour_table[i]);
  }

  bool usable() const { return usable_; }

  // The next draws' colours into target[0], target[1], ... in turn, eight at a time for as many
  // whole steps as `count` holds; returns the number drawn. REQUIRES: usable().
  int draw(RandomState& random, std::uint8_t* target, int count) const;

 private:
  static bool has_lanes();

  bool usable_;
  std::int32_t scale_, bias_;
  alignas(32) std::array<std::uint32_t, 8> multipliers_{}, increments_{};
  alignas(32) std::array<std::uint8_t, 32> colours_{};  // the table in each half
};

#if defined(__x86_64__)
bool LaneDraws::has_lanes() {
  return cpu_has_avx2();
}

[[gnu::target("avx2")]] int LaneDraws::draw(RandomState& random, std::uint8_t* target,
                                            int count) const {
  using Lanes8 = std::uint32_t __attribute__((vector_size(32)));
  using Signed8 = std::int32_t __attribute__((vector_size(32)));
  using Chars32 = char __attribute__((vector_size(32)));
  Lanes8 multipliers, increments;
  std::memcpy(&multipliers, multipliers_.data(), 32);
  std::memcpy(&increments, increments_.data(), 32);
  Chars32 table;
  std::memcpy(&table, colours_.data(), 32);
  // Byte 0 of each lane is its colour: bytes 0, 4, 8, 12 of each half go to its first four, and
  // the two halves' four bytes to the first eight.
  const Chars32 gather = {0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                          0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  const Signed8 order = {0, 4, 0, 0, 0, 0, 0, 0};
  std::uint32_t state = random.state;
  int drawn = 0;
  for (; drawn + 8 <= count; drawn += 8) {
    const Lanes8 states = ((Lanes8{} + state) * multipliers + increments) & 0xFFFFFFu;
    const Signed8 indices = (reinterpret_cast<Signed8>(states) * scale_ + bias_) >> 24;
    Chars32 colours = __builtin_ia32_pshufb256(table, reinterpret_cast<Chars32>(indices));
    colours = __builtin_ia32_pshufb256(colours, gather);
    colours = reinterpret_cast<Chars32>(
        __builtin_ia32_permvarsi256(reinterpret_cast<Signed8>(colours), order));
    std::memcpy(target + drawn, &colours, 8);
    state = states[7];
  }
  random.state = state;
  return drawn;
}
#else
bool LaneDraws::has_lanes() {
  return false;
}

int LaneDraws::draw(RandomState&, std::uint8_t*, int) const {
  return 0;
}
#endif

}  // namespace

void generate_tile(const PictureParameters& parameters, RandomState& random, Tile& tile,
                   Display& display) {
  // The parameters are whole numbers well inside 16 bits: integer counters give the same points.
  const int x_limit = to_int16(parameters.tile_width) - 1;
  const int y_limit = to_int16(parameters.tile_height) - 1;
  const ColourDrawRule rule(parameters);
  // The preview stands at (20, 70) whatever the picture's position.
  constexpr int preview_left = 20, preview_top = 70;
  if (display.mode != 7 || !rule.never_overflows) {
    // One pixel at a time, so that an error comes after exactly the draws and pixels before it.
    for (int x = 0; x <= x_limit; ++x) {
      for (int y = 0; y <= y_limit; ++y) {
        if (const ColourDraw draw = draw_colour(rule, random); draw.has_colour) {
          tile.at(x, y) = draw.colour;
        }
        set_pixel(display, x + preview_left, y + preview_top, tile.at(x, y));
      }
    }
    return;
  }
  if (rule.always_coloured && x_limit >= 0 && y_limit >= 0) {
    // Every draw has a colour: the whole tile is drawn first, in its order, as bytes (the colours
    // are 0 to 15, as plotted), then stored and plotted as one block of columns. A report inside
    // the block sees the same screen as before, since the draws touch nothing of it.
    const int columns = x_limit + 1, height = y_limit + 1;
    std::array<std::uint8_t, tile_columns * tile_rows> block;
    const LaneDraws lanes(rule);
    const int draws = columns * height;
    const int drawn = lanes.usable() ? lanes.draw(random, block.data(), draws) : 0;
    draw_colours(rule, random, block.data() + drawn, draws - drawn, 1);
    const auto store = [&](auto rows) {
      for (int x = 0; x < columns; ++x) {
        for (int y = 0; y < rows; ++y)
          tile.at(x, y) = block[x * rows + y];
      }
    };
    // A fixed count of rows (the settled tile's) lets the compiler widen them in vectors.
    if (height == tile_rows) {
      store(std::integral_constant<int, tile_rows>{});
    } else {
      store(height);
    }
    set_pixel_columns(display, preview_left, preview_top, block, height, columns, height);
    return;
  }
  // No draw can fail and the pixels cannot: each column is drawn whole, then plotted whole.
  std::array<std::uint8_t, tile_rows> column;
  for (int x = 0; x <= x_limit; ++x) {
    if (rule.always_coloured) {
      draw_colours(rule, random, &tile.at(x, 0), y_limit + 1, 1);
    } else {
      for (int y = 0; y <= y_limit; ++y)
        draw_colour_into(rule, random, tile.at(x, y));
    }
    for (int y = 0; y <= y_limit; ++y)
      column[y] = plotted_colour(tile.at(x, y));
    if (y_limit >= 0) {
      set_pixel_column(display, x + preview_left, preview_top,
                       std::span<const std::uint8_t>(column.data(), y_limit + 1));
    }
  }
}

}  // namespace rdot
