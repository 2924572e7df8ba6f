// The AVX2 variants of the picture writer's inner loops (image_rows.h). Each function is built
// for AVX2 by its target attribute, so the file needs no special flags; the writer calls them only
// where cpu_has_avx2() says the processor has it. Empty on other processors.
#include "platform/image_rows.h"

#if defined(__x86_64__)
#include <immintrin.h>

#include <cstring>

namespace rdot::detail {

// Indices 0-3 packed four to a byte, most significant first, 32 a step: pairs multiplied by
// (4, 1) and added, then pairs of those by (16, 1), leave each byte's value in the low byte of
// a 32-bit lane; a shuffle and a permute bring the eight bytes together. Returns the bytes made.
[[gnu::target("avx2")]] std::size_t pack_two_bit_avx2(const std::uint8_t* in, std::size_t bytes,
                                                      std::uint8_t* out) {
  const __m256i pairs = _mm256_set1_epi16(0x0104);      // bytes 4, 1
  const __m256i quads = _mm256_set1_epi32(0x00010010);  // words 16, 1
  const __m256i low_bytes =
      _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 4, 8, 12, -1,
                       -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i together = _mm256_setr_epi32(0, 4, 0, 0, 0, 0, 0, 0);
  std::size_t i = 0;
  for (; i + 8 <= bytes; i += 8) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 4 * i));
    const __m256i sums = _mm256_madd_epi16(_mm256_maddubs_epi16(v, pairs), quads);
    const __m256i packed =
        _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(sums, low_bytes), together);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm256_castsi256_si128(packed));
  }
  return i;
}

// Indices 0-1 packed eight to a byte, most significant first, 32 a step: each group of eight
// reversed, each index moved to its byte's top bit, the top bits gathered. Returns the bytes made.
[[gnu::target("avx2")]] std::size_t pack_one_bit_avx2(const std::uint8_t* in, std::size_t bytes,
                                                      std::uint8_t* out) {
  const __m256i reversed = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7,
                                            6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
  std::size_t i = 0;
  for (; i + 4 <= bytes; i += 4) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 8 * i));
    const auto top = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_slli_epi16(_mm256_shuffle_epi8(v, reversed), 7)));
    std::memcpy(out + i, &top, 4);
  }
  return i;
}

namespace {

// The byte shuffles' controls for 32 pixels made 96 bytes, as three 32-byte vectors of two
// 16-byte lanes each: output byte o is component o % 3 of pixel o / 3, found at that pixel's place
// in the 16 pixels its lane shuffles from (lanes 0-2 from pixels 0-15, lanes 3-5 from 16-31).
struct ShuffleControls {
  std::uint8_t pixel[96];
  std::uint8_t component[96];
};
constexpr ShuffleControls shuffle_controls = [] {
  ShuffleControls c{};
  for (int o = 0; o < 96; ++o) {
    c.pixel[o] = static_cast<std::uint8_t>(o / 3 - (o / 16 < 3 ? 0 : 16));
    c.component[o] = static_cast<std::uint8_t>(o % 3);
  }
  return c;
}();

}  // namespace

// Indices of at most four colours to RGB, 32 pixels a step: each output byte picks its pixel's
// index (times four) and then its component from the palette held as 4 bytes a colour. Stops
// before the first step holding an index of 4 or more; returns the pixels done.
[[gnu::target("avx2")]] std::size_t expand_four_colours_avx2(const std::uint8_t* in,
                                                             std::size_t count,
                                                             const std::uint8_t* palette16,
                                                             std::uint8_t* out) {
  const __m256i palette =
      _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(palette16)));
  __m256i pixel[3], component[3];
  for (int k = 0; k < 3; ++k) {
    pixel[k] =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(shuffle_controls.pixel + 32 * k));
    component[k] =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(shuffle_controls.component + 32 * k));
  }
  const __m256i high_bits = _mm256_set1_epi8(static_cast<char>(0xFC));
  std::size_t i = 0;
  for (; i + 32 <= count; i += 32, out += 96) {
    const __m256i indices = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
    if (!_mm256_testz_si256(indices, high_bits)) break;
    const __m256i twice = _mm256_add_epi8(indices, indices);
    const __m256i four_times = _mm256_add_epi8(twice, twice);
    const __m256i sources[3] = {_mm256_permute4x64_epi64(four_times, 0x44), four_times,
                                _mm256_permute4x64_epi64(four_times, 0xEE)};
    for (int k = 0; k < 3; ++k) {
      const __m256i at = _mm256_or_si256(_mm256_shuffle_epi8(sources[k], pixel[k]), component[k]);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32 * k),
                          _mm256_shuffle_epi8(palette, at));
    }
  }
  return i;
}

}  // namespace rdot::detail
#endif
