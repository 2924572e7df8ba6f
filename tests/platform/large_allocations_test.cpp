// The replaced operator new and delete: blocks of every size hold their bytes, big ones start on
// a huge-page boundary, blocks freed in any order leave nothing behind for the next ones, and a
// freed block reused for a later one is never smaller than it.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <new>
#include <vector>

namespace {

TEST(LargeAllocations, EverySizeHoldsItsBytes) {
  constexpr std::size_t mib = std::size_t{1} << 20;
  const std::size_t sizes[] = {0, 1, 100, 4 * mib - 1, 4 * mib, 4 * mib + 1, 37 * mib};
  std::vector<std::unique_ptr<std::uint8_t[]>> blocks;
  for (const std::size_t size : sizes) {
    blocks.emplace_back(new std::uint8_t[size == 0 ? 1 : size]);
    std::uint8_t* p = blocks.back().get();
    if (size >= 4 * mib) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % (2 * mib), 0u) << size;
    }
    for (std::size_t i = 0; i < size; i += 4093)
      p[i] = static_cast<std::uint8_t>(i);
  }
  for (std::size_t k = 0; k < blocks.size(); ++k) {
    for (std::size_t i = 0; i < sizes[k]; i += 4093)
      ASSERT_EQ(blocks[k][i], static_cast<std::uint8_t>(i));
  }
  // Freed out of order, then many more than the table's 256 entries, each freed in turn.
  blocks.erase(blocks.begin() + 4);
  blocks.clear();
  for (int round = 0; round < 300; ++round) {
    std::vector<std::uint16_t> picture(3 * mib, static_cast<std::uint16_t>(round));
    ASSERT_EQ(picture[3 * mib - 1], round);
  }
  // A freed block kept for reuse is handed out only to a request it holds.
  {
    std::unique_ptr<std::uint8_t[]> small(new std::uint8_t[4 * mib]);
    small[4 * mib - 1] = 1;
    small.reset();
    std::unique_ptr<std::uint8_t[]> large(new std::uint8_t[37 * mib]);
    for (std::size_t i = 0; i < 37 * mib; i += 4093)
      large[i] = static_cast<std::uint8_t>(i);
    large[37 * mib - 1] = 7;
    for (std::size_t i = 0; i < 37 * mib; i += 4093)
      ASSERT_EQ(large[i], static_cast<std::uint8_t>(i));
    EXPECT_EQ(large[37 * mib - 1], 7);
  }
  // More live huge blocks than the table holds fall back to malloc.
  std::vector<std::unique_ptr<char[]>> many;
  for (int i = 0; i < 260; ++i)
    many.emplace_back(new (std::nothrow) char[4 * mib]);
  for (const auto& block : many)
    ASSERT_NE(block.get(), nullptr);
}

}  // namespace
