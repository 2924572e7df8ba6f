// The picture writer's inner loops, each path run directly: the portable routines against the
// bit order and colours they must give, and the AVX2 variants against the same wherever the
// processor has AVX2 (elsewhere those tests skip and say so).

#include "platform/image_rows.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "base/cpu_features.h"

namespace rdot::detail {
namespace {

// Indices below 2^bits with no pattern that a misplaced one would keep.
std::vector<std::uint8_t> indices(std::size_t count, int bits, unsigned seed) {
  std::vector<std::uint8_t> values(count);
  for (std::size_t i = 0; i < count; ++i)
    values[i] = static_cast<std::uint8_t>(((i + seed) * 2654435761u >> 13) & ((1u << bits) - 1));
  return values;
}

// Whole bytes packed most significant first, bit by bit.
std::vector<std::uint8_t> packed_bit_by_bit(const std::vector<std::uint8_t>& in, int bits) {
  const std::size_t per_byte = static_cast<std::size_t>(8 / bits);
  std::vector<std::uint8_t> out(in.size() / per_byte);
  for (std::size_t i = 0; i < out.size() * per_byte; ++i) {
    const int shift = 8 - bits * static_cast<int>(i % per_byte + 1);
    out[i / per_byte] = static_cast<std::uint8_t>(out[i / per_byte] | in[i] << shift);
  }
  return out;
}

constexpr std::array<std::array<std::uint8_t, 3>, 4> four_colours = {
    {{0, 0, 0}, {255, 255, 255}, {255, 85, 85}, {85, 255, 85}}};

// The groups and the 4-byte palette the writer builds for the four colours.
struct FourColourTables {
  FourColourTables() {
    for (std::size_t g = 0; g < groups.size(); ++g) {
      for (int k = 0; k < 4; ++k) {
        const auto& colour = four_colours[(g >> (6 - 2 * k)) & 3];
        std::copy(colour.begin(), colour.end(), groups[g].begin() + 3 * k);
      }
    }
    for (int k = 0; k < 4; ++k)
      std::copy(four_colours[k].begin(), four_colours[k].end(), palette16.begin() + 4 * k);
  }
  std::array<std::array<std::uint8_t, 16>, 256> groups{};
  std::array<std::uint8_t, 16> palette16{};
};

// Checks the first `done` pixels' RGB bytes.
void expect_colours(const std::vector<std::uint8_t>& in, const std::vector<std::uint8_t>& out,
                    std::size_t done) {
  for (std::size_t i = 0; i < done; ++i) {
    for (int c = 0; c < 3; ++c)
      ASSERT_EQ(out[3 * i + c], four_colours[in[i]][c]) << "pixel " << i << " component " << c;
  }
}

#define SKIP_WITHOUT_AVX2()                                                                  \
  if (!cpu_has_avx2())                                                                       \
  GTEST_SKIP() << "the AVX2 variant cannot run here: the processor has no AVX2 or RDOT_CPU=" \
                  "baseline is set"

TEST(ImageRows, PortablePackingKeepsTheBitOrder) {
  for (const int bits : {1, 2, 4}) {
    for (const std::size_t bytes : {0u, 1u, 3u, 8u, 33u, 70u}) {
      const std::vector<std::uint8_t> in = indices(bytes * (8 / bits), bits, bytes);
      std::vector<std::uint8_t> out(bytes);
      pack_indices(in.data(), bytes, bits, out.data());
      EXPECT_EQ(out, packed_bit_by_bit(in, bits)) << bits << " bits, " << bytes << " bytes";
    }
  }
}

TEST(ImageRows, Avx2PackingKeepsTheBitOrder) {
#if defined(__x86_64__)
  SKIP_WITHOUT_AVX2();
  struct Variant {
    int bits;
    std::size_t (*pack)(const std::uint8_t*, std::size_t, std::uint8_t*);
    std::size_t step;  // bytes a step
  };
  for (const Variant v : {Variant{2, pack_two_bit_avx2, 8}, Variant{1, pack_one_bit_avx2, 4}}) {
    for (const std::size_t bytes : {0u, 3u, 8u, 33u, 70u}) {
      const std::vector<std::uint8_t> in = indices(bytes * (8 / v.bits), v.bits, bytes);
      std::vector<std::uint8_t> out(bytes);
      const std::size_t done = v.pack(in.data(), bytes, out.data());
      // The variant made every whole step itself; the portable routine finishes the rest.
      EXPECT_EQ(done, bytes / v.step * v.step) << v.bits << " bits, " << bytes << " bytes";
      pack_indices(in.data() + done * (8 / v.bits), bytes - done, v.bits, out.data() + done);
      EXPECT_EQ(out, packed_bit_by_bit(in, v.bits)) << v.bits << " bits, " << bytes << " bytes";
    }
  }
#else
  GTEST_SKIP() << "no AVX2 variant on this processor";
#endif
}

TEST(ImageRows, PortableFourColourExpansionStopsAtAFifthColour) {
  const FourColourTables tables;
  struct Case {
    std::size_t count;
    std::size_t fifth_at;  // where an index of 4 stands (count: nowhere)
    std::size_t done;
  };
  for (const Case c : {Case{0, 0, 0}, Case{15, 15, 0}, Case{16, 16, 16}, Case{71, 71, 64},
                       Case{71, 40, 32}, Case{71, 0, 0}}) {
    std::vector<std::uint8_t> in = indices(c.count, 2, static_cast<unsigned>(c.count));
    if (c.fifth_at < c.count) in[c.fifth_at] = 4;
    std::vector<std::uint8_t> out(3 * c.count + 4);
    EXPECT_EQ(expand_four_colours(in.data(), c.count, tables.groups.data(), out.data()), c.done)
        << c.count << " pixels";
    expect_colours(in, out, c.done);
  }
}

TEST(ImageRows, Avx2FourColourExpansionStopsAtAFifthColour) {
#if defined(__x86_64__)
  SKIP_WITHOUT_AVX2();
  const FourColourTables tables;
  struct Case {
    std::size_t count;
    std::size_t fifth_at;
    std::size_t done;
  };
  for (const Case c : {Case{31, 31, 0}, Case{32, 32, 32}, Case{135, 135, 128}, Case{135, 70, 64},
                       Case{135, 0, 0}}) {
    std::vector<std::uint8_t> in = indices(c.count, 2, static_cast<unsigned>(c.count));
    if (c.fifth_at < c.count) in[c.fifth_at] = 4;
    std::vector<std::uint8_t> out(3 * c.count);
    EXPECT_EQ(expand_four_colours_avx2(in.data(), c.count, tables.palette16.data(), out.data()),
              c.done)
        << c.count << " pixels";
    expect_colours(in, out, c.done);
  }
#else
  GTEST_SKIP() << "no AVX2 variant on this processor";
#endif
}

}  // namespace
}  // namespace rdot::detail
