// Colour draws eight at a time, for the tile and the build, in eight 32-bit lanes where the
// processor has AVX2 (chosen at run time; the baseline build targets SSE2 only). Lane j holds the
// state j + 1 steps on, (a^(j+1) x state + c_(j+1)) mod 2^24. The index, the floor of
// (scale x state x 2^8 + bias units) / 2^32, is the floor of (scale x state + the floor of bias
// units / 2^8) / 2^24 (a floor of a floor), which stays inside 32 bits for the scales and biases
// that `usable` admits; the colour comes from a 16-byte table by one byte shuffle.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/cpu_features.h"
#include "numeric/random_source.h"
#include "stereogram/background_tile.h"

namespace rdot {

class LaneDraws {
 public:
  explicit LaneDraws(const ColourDrawRule& rule)
      : usable_(cpu_has_avx2() && rule.always_coloured && std::abs(rule.scale) <= 63 &&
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

  // Every draw under the rule has a colour, and the processor has the lanes.
  bool usable() const { return usable_; }

#if defined(__x86_64__)
  // The next draws' colours into target[0], target[1], ... in turn, eight at a time for as many
  // whole steps as `count` holds; returns the number drawn. REQUIRES: usable().
  [[gnu::target("avx2")]] int draw_forward(RandomState& random, std::uint8_t* target,
                                           int count) const {
    int drawn = 0;
    for (; drawn + 8 <= count; drawn += 8)
      draw_eight<false>(random, target + drawn);
    return drawn;
  }

  // The next eight draws into target[0], target[-1], ..., target[-7] in turn. REQUIRES: usable().
  [[gnu::target("avx2")]] void draw_eight_backward(RandomState& random,
                                                   std::uint8_t* target) const {
    draw_eight<true>(random, target - 7);
  }

 private:
  using Lanes8 = std::uint32_t __attribute__((vector_size(32)));
  using Signed8 = std::int32_t __attribute__((vector_size(32)));
  using Chars32 = char __attribute__((vector_size(32)));

  // Eight draws' colours into eight bytes from `out`, in draw order or (backward) the reverse.
  template <bool backward>
  [[gnu::target("avx2")]] void draw_eight(RandomState& random, std::uint8_t* out) const {
    Lanes8 multipliers, increments;
    std::memcpy(&multipliers, multipliers_.data(), 32);
    std::memcpy(&increments, increments_.data(), 32);
    const Lanes8 states = ((Lanes8{} + random.state) * multipliers + increments) & 0xFFFFFFu;
    const Signed8 indices = (reinterpret_cast<Signed8>(states) * scale_ + bias_) >> 24;
    Chars32 table;
    std::memcpy(&table, colours_.data(), 32);
    // Byte 0 of each lane is its colour: the four of each half go to its first four bytes (in
    // lane order, or reversed), then the two halves' four bytes to the first eight.
    constexpr char a = backward ? 12 : 0, b = backward ? 8 : 4, c = backward ? 4 : 8,
                   d = backward ? 0 : 12;
    Chars32 colours = __builtin_ia32_pshufb256(table, reinterpret_cast<Chars32>(indices));
    colours = __builtin_ia32_pshufb256(
        colours, Chars32{a, b, c, d, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                         a, b, c, d, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1});
    const Signed8 order =
        backward ? Signed8{4, 0, 0, 0, 0, 0, 0, 0} : Signed8{0, 4, 0, 0, 0, 0, 0, 0};
    colours = reinterpret_cast<Chars32>(
        __builtin_ia32_permvarsi256(reinterpret_cast<Signed8>(colours), order));
    std::memcpy(out, &colours, 8);
    random.state = states[7];
  }
#else
  int draw_forward(RandomState&, std::uint8_t*, int) const {
    return 0;
  }
  void draw_eight_backward(RandomState&, std::uint8_t*) const {}

 private:
#endif

  bool usable_;
  std::int32_t scale_, bias_;
  alignas(32) std::array<std::uint32_t, 8> multipliers_{}, increments_{};
  alignas(32) std::array<std::uint8_t, 32> colours_{};  // the table in each half
};

}  // namespace rdot
