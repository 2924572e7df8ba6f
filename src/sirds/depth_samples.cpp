#include "sirds/depth_samples.h"

#include <bit>
#include <cstring>

#include "sirds/depth_field.h"

namespace rdot {
namespace {

// The depth of each grey level 0..max_value: level x 65535 / max_value, rounded, or its inverse.
std::vector<std::uint16_t> depth_levels(std::int64_t max_value, bool invert) {
  std::vector<std::uint16_t> table(65536, invert ? max_depth_value : 0);
  for (std::int64_t v = 0; v <= max_value; ++v) {
    const auto value =
        static_cast<std::uint16_t>((v * max_depth_value + max_value / 2) / max_value);
    table[static_cast<std::size_t>(v)] =
        invert ? static_cast<std::uint16_t>(max_depth_value - value) : value;
  }
  return table;
}

// Levels of maxval 255 to depth: v x 257, xor flip (0, or 65535 to invert). Sixteen levels a step
// as one vector: each byte doubled is its level x 257, little-endian (the compiler's vector
// extensions, so any target gets its own instructions); the rest one by one.
void byte_levels_to_depth(const std::uint8_t* in, std::uint16_t* out, std::size_t count,
                          std::uint16_t flip) {
  std::size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    using Bytes = std::uint8_t __attribute__((vector_size(16)));
    using Words = std::uint16_t __attribute__((vector_size(16)));
    const Words flips = {flip, flip, flip, flip, flip, flip, flip, flip};
    // Not inverted: each byte doubled is its depth, written straight out, 32 a step.
    for (; flip == 0 && i + 32 <= count; i += 32) {
      Bytes v[2];
      std::memcpy(v, in + i, 32);
      for (int k = 0; k < 2; ++k) {
        const Bytes low =
            __builtin_shufflevector(v[k], v[k], 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7);
        const Bytes high = __builtin_shufflevector(v[k], v[k], 8, 8, 9, 9, 10, 10, 11, 11, 12, 12,
                                                   13, 13, 14, 14, 15, 15);
        std::memcpy(out + i + 16 * k, &low, 16);
        std::memcpy(out + i + 16 * k + 8, &high, 16);
      }
    }
    for (; i + 16 <= count; i += 16) {
      Bytes v;
      std::memcpy(&v, in + i, 16);
      const Bytes low =
          __builtin_shufflevector(v, v, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7);
      const Bytes high =
          __builtin_shufflevector(v, v, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15);
      Words words[2];
      std::memcpy(&words[0], &low, 16);
      std::memcpy(&words[1], &high, 16);
      words[0] ^= flips;
      words[1] ^= flips;
      std::memcpy(out + i, words, 32);
    }
  }
  for (; i < count; ++i)
    out[i] = static_cast<std::uint16_t>((in[i] * 257) ^ flip);
}

}  // namespace

SamplesToDepth::SamplesToDepth(int channels, int max_value, bool invert)
    : invert_(invert),
      channels_(channels),
      max_value_(max_value),
      table_(depth_levels(max_value, invert)) {}

void SamplesToDepth::convert_packed(const std::uint8_t* in, std::uint16_t* out,
                                    std::size_t width) const {
  // A maxval of 255 makes level v depth v x 257 (inverted, its complement), which vectorizes;
  // other maxvals go through the table.
  if (max_value_ == 255) {
    byte_levels_to_depth(in, out, width, invert_ ? max_depth_value : 0);
  } else if (max_value_ < 256) {
    for (std::size_t i = 0; i < width; ++i)
      out[i] = table_[in[i]];
  } else {
    for (std::size_t i = 0; i < width; ++i)
      out[i] = table_[in[2 * i] << 8 | in[2 * i + 1]];
  }
}

void SamplesToDepth::convert(const std::uint16_t* in, std::uint16_t* out, std::size_t width) const {
  if (channels_ == 1) {
    for (std::size_t i = 0; i < width; ++i)
      out[i] = table_[in[i]];
    return;
  }
  const bool colour = channels_ >= 3;
  const bool alpha = channels_ == 2 || channels_ == 4;
  for (std::size_t i = 0; i < width; ++i, in += channels_) {
    if (alpha && in[channels_ - 1] == 0) {
      out[i] = 0;
      continue;
    }
    // In thousandths of a sample.
    const std::int64_t level =
        colour ? 299 * std::int64_t{in[0]} + 587 * std::int64_t{in[1]} + 114 * std::int64_t{in[2]}
               : 1000 * std::int64_t{in[0]};
    auto value = static_cast<std::uint16_t>((level * max_depth_value + 500 * max_value_) /
                                            (1000 * max_value_));
    if (invert_) value = static_cast<std::uint16_t>(max_depth_value - value);
    out[i] = value;
  }
}

}  // namespace rdot
