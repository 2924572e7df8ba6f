// The inner loops of the picture writer (image_write.cpp): the portable routines, and their x86
// variants (image_write_x86.cpp, built for AVX2 and chosen at run time by cpu_has_avx2()).
// Declared here so that the tests can run each one and compare them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace rdot::detail {

// `bytes` whole bytes of indices packed most significant first, 8 / bits to a byte (bits 1, 2 or
// 4; each index below 2^bits).
void pack_indices(const std::uint8_t* in, std::size_t bytes, int bits, std::uint8_t* out);

// Indices of at most four colours to RGB, `count` pixels from `in`, as three bytes each from
// groups[g] (the twelve bytes of the four pixels whose indices, packed two bits each most
// significant first, make g; each group is 16 bytes, the last four overwritten by the next).
// Stops before the first 16 pixels that hold an index of 4 or more; returns the pixels done.
std::size_t expand_four_colours(const std::uint8_t* in, std::size_t count,
                                const std::array<std::uint8_t, 16>* groups, std::uint8_t* out);

#if defined(__x86_64__)
// pack_indices for bits 2 and 1, 32 indices a step; return the whole bytes made (the rest is
// left to pack_indices). REQUIRES: cpu_has_avx2().
std::size_t pack_two_bit_avx2(const std::uint8_t* in, std::size_t bytes, std::uint8_t* out);
std::size_t pack_one_bit_avx2(const std::uint8_t* in, std::size_t bytes, std::uint8_t* out);

// expand_four_colours from the palette as 4 bytes a colour (palette16[4i] to [4i + 2] colour i's
// red, green and blue), 32 pixels a step; stops before the first 32 that hold an index of 4 or
// more. REQUIRES: cpu_has_avx2().
std::size_t expand_four_colours_avx2(const std::uint8_t* in, std::size_t count,
                                     const std::uint8_t* palette16, std::uint8_t* out);
#endif

}  // namespace rdot::detail
