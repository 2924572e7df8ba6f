// Runs of pixel operations in one call, for the picture's loops: columns, whole tiles of them, and
// rows of up to 32 pixels with some left out (PixelRun), once or in copies along a row. Each does
// exactly what the single calls (graphics_screen.h) would, in the same order: the same pixels, the
// same last point and frame version, and the screen backend's progress reports at the same
// operations, each seeing the frame as single calls would leave it there. Coordinates are whole
// numbers; points off the screen count as operations and become the last point, as with set_pixel.
// The rows are built and copied in the compiler's own vector types, which every processor's build
// has: the display's one vector code.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>

#include "display/graphics_screen.h"

namespace rdot {

// set_pixel(x, y + i, colours[i]) for i = 0, 1, ... in turn. REQUIRES: every colour is 0 to 15.
void set_pixel_column(Display& display, int x, int y, std::span<const std::uint8_t> colours);

// set_pixel_column(x + c, y, ...) for columns c = 0 to columns - 1 in turn, column c taking the
// `height` colours from colours[c * stride]. REQUIRES: colours holds them all.
void set_pixel_columns(Display& display, int x, int y, std::span<const std::uint8_t> colours,
                       int stride, int columns, int height);

// Up to 32 pixels of one row with some left out: entry i is plotted where bit i of `present` is
// set, in the colour colours[i] (0 to 15).
struct PixelRun {
  alignas(16) std::array<std::uint8_t, 32> colours{};
  alignas(16) std::array<std::uint8_t, 32> keep{};  // 0xFF where present, for a masked copy
  std::uint32_t present = 0;
  int count = 0;  // entries present
  int last = -1;  // the highest entry present
};

// The run of `entries`, where -1 marks an entry left out: the others in their plotted colours.
// REQUIRES: entries.size() <= 32.
PixelRun pixel_run(std::span<const std::int16_t> entries);

// set_pixel(x + i, y, run.colours[i]) for each entry i < length that is present, in rising i.
// REQUIRES: 0 <= length.
inline void set_pixel_run(Display& display, int x, int y, const PixelRun& run, int length);

// Copies of one run along row y: set_pixel_run(x + k x period, y, run, end_x - x - k x period)
// for k = 0 to copies - 1 in turn, so that no entry lands at end_x or beyond.
// REQUIRES: period >= 1.
inline void set_pixel_run_copies(Display& display, int x, int y, const PixelRun& run, int copies,
                                 int period, int end_x);

// The run of 32 colour bytes, where 0xFF marks an entry left out. REQUIRES: the others 0 to 15.
inline PixelRun pixel_run_of_bytes(const std::array<std::uint8_t, 32>& entries);

// Counts `count` get_pixel calls that the caller has made by reading the frame itself (after
// checking the mode, as get_pixel does): reading changes nothing that the screen backend sees, so
// only the number matters.
inline void count_pixel_reads(Display& display, int count);

// The run calls are defined here so that the picture's loops compile them inline.
namespace detail {

// A run of pixels that may be cut by the screen's edges or by a progress report inside it.
void set_pixel_run_in_pieces(Display& display, int x, int y, const PixelRun& run, int length);

// The number of set bits (std::popcount is a library call on the baseline x86-64).
constexpr int count_bits(std::uint32_t bits) {
  bits = bits - ((bits >> 1) & 0x55555555u);
  bits = (bits & 0x33333333u) + ((bits >> 2) & 0x33333333u);
  bits = (bits + (bits >> 4)) & 0x0F0F0F0Fu;
  return static_cast<int>((bits * 0x01010101u) >> 24);
}

// The number of set bits of each byte value.
inline constexpr std::array<std::uint8_t, 256> byte_counts = [] {
  std::array<std::uint8_t, 256> counts{};
  for (unsigned bits = 0; bits < 256; ++bits)
    counts[bits] = static_cast<std::uint8_t>(count_bits(bits));
  return counts;
}();

// The positions of the set bits of each byte value, lowest first.
inline constexpr std::array<std::array<std::uint8_t, 8>, 256> byte_set_bits = [] {
  std::array<std::array<std::uint8_t, 8>, 256> positions{};
  for (unsigned bits = 0; bits < 256; ++bits) {
    int k = 0;
    for (unsigned i = 0; i < 8; ++i) {
      if ((bits >> i) & 1) positions[bits][k++] = static_cast<std::uint8_t>(i);
    }
  }
  return positions;
}();

// The position of the k-th set bit of `bits` (k from 1). REQUIRES: bits has k set bits or more.
inline int position_of_set_bit(std::uint32_t bits, int k) {
  int base = 0;
  while (k > byte_counts[bits & 0xFF]) {
    k -= byte_counts[bits & 0xFF];
    bits >>= 8;
    base += 8;
  }
  return base + byte_set_bits[bits & 0xFF][k - 1];
}

// 32 bytes of 0xFF, then 32 of 0: the 32 bytes from 32 - k are 0xFF in the first k places.
alignas(64) inline constexpr std::array<std::uint8_t, 64> leading_bytes = [] {
  std::array<std::uint8_t, 64> bytes{};
  for (int i = 0; i < 32; ++i)
    bytes[i] = 0xFF;
  return bytes;
}();

// Entries 0 to length - 1 of `run` that are present replace the bytes from `row`; the other bytes
// of the 32 are written back as they were. A masked copy in two blends of 16 bytes.
// REQUIRES: 0 <= length <= 32.
inline void blend_run(std::uint8_t* row, const PixelRun& run, int length) {
  using Bytes16 = std::uint8_t __attribute__((vector_size(16)));
  const std::uint8_t* leading = leading_bytes.data() + 32 - length;
  for (int half = 0; half < 32; half += 16) {
    Bytes16 keep, first, colours, old;
    std::memcpy(&keep, run.keep.data() + half, 16);
    std::memcpy(&first, leading + half, 16);
    std::memcpy(&colours, run.colours.data() + half, 16);
    std::memcpy(&old, row + half, 16);
    keep &= first;
    old = (keep & colours) | (~keep & old);
    std::memcpy(row + half, &old, 16);
  }
}

// A run's 32 bytes as two 16-byte halves of its colours (left-out entries 0) and of its keep
// mask, held in locals by the copy loops: a store to the frame could alias the run itself.
struct RunHalves {
  using Bytes16 = std::uint8_t __attribute__((vector_size(16)));
  explicit RunHalves(const PixelRun& run) {
    std::memcpy(&keep_low, run.keep.data(), 16);
    std::memcpy(&keep_high, run.keep.data() + 16, 16);
    std::memcpy(&colours_low, run.colours.data(), 16);
    std::memcpy(&colours_high, run.colours.data() + 16, 16);
    colours_low &= keep_low;
    colours_high &= keep_high;
  }
  Bytes16 keep_low, keep_high, colours_low, colours_high;
};

// The whole run copied over the 32 bytes from `pixel`, the left-out entries' bytes kept.
inline void blend_whole_run(std::uint8_t* pixel, const RunHalves& run) {
  RunHalves::Bytes16 low, high;
  std::memcpy(&low, pixel, 16);
  std::memcpy(&high, pixel + 16, 16);
  low = (low & ~run.keep_low) | run.colours_low;
  high = (high & ~run.keep_high) | run.colours_high;
  std::memcpy(pixel, &low, 16);
  std::memcpy(pixel + 16, &high, 16);
}

// The run's entries in `mask` (count of them, not fewer than the operations left until a report)
// on the screen's row y from x, with the reports that fall inside. REQUIRES: mode 7, the 32 bytes
// from (x, y) on the screen's row, mask within the first `length` entries of the run.
// The copies one at a time, and reads counted with the reports among them.
void set_pixel_run_copies_one_by_one(Display& display, int x, int y, const PixelRun& run,
                                     int copies, int period, int end_x);
void count_reads_with_reports(Display& display, int count);

void blend_run_with_reports(Display& display, int x, int y, const PixelRun& run, std::uint32_t mask,
                            int count, int length);

}  // namespace detail

inline void set_pixel_run(Display& display, int x, int y, const PixelRun& run, int length) {
  if (display.mode == 7 && detail::in_screen(y, screen_height) && x >= 0 &&
      x + 32 <= screen_width) {
    // The whole run on the screen's row: one masked copy, or one up to each report inside it.
    if (length <= 0) return;
    if (length > 32) length = 32;
    const std::uint32_t mask =
        length == 32 ? run.present : run.present & ((std::uint32_t{1} << length) - 1);
    if (mask == 0) return;
    const int count = mask == run.present ? run.count : detail::count_bits(mask);
    if (count >= static_cast<int>(display.pixel_ops_until_progress)) {
      detail::blend_run_with_reports(display, x, y, run, mask, count, length);
      return;
    }
    detail::blend_run(display.frame.data() + y * screen_width + x, run, length);
    display.frame_version += static_cast<unsigned>(count);
    display.pixel_ops_until_progress -= static_cast<std::uint32_t>(count);
    display.last_point = {static_cast<std::int16_t>(x + 31 - std::countl_zero(mask)),
                          static_cast<std::int16_t>(y)};
    return;
  }
  detail::set_pixel_run_in_pieces(display, x, y, run, length);
}

inline void count_pixel_reads(Display& display, int count) {
  if (count < static_cast<int>(display.pixel_ops_until_progress)) {
    display.pixel_ops_until_progress -= static_cast<std::uint32_t>(count);
  } else {
    detail::count_reads_with_reports(display, count);
  }
}

inline void set_pixel_run_copies(Display& display, int x, int y, const PixelRun& run, int copies,
                                 int period, int end_x) {
  if (copies <= 0) return;
  const int last_x = x + (copies - 1) * period;
  const int length_of_last = std::clamp(end_x - last_x, 0, 32);
  if (display.mode != 7 || !detail::in_screen(y, screen_height) || x < 0 ||
      last_x + 32 > screen_width || run.count == 0 || length_of_last == 0 ||
      (copies > 1 && end_x - (last_x - period) < 32)) {
    detail::set_pixel_run_copies_one_by_one(display, x, y, run, copies, period, end_x);
    return;
  }
  // Every copy on the screen's row, each whole but the last (not empty, maybe cut).
  const std::uint32_t last_mask =
      length_of_last == 32 ? run.present : run.present & ((std::uint32_t{1} << length_of_last) - 1);
  const int last_count = detail::count_bits(last_mask);
  const int total = run.count * (copies - 1) + last_count;
  if (total == 0) return;
  // Each copy is one masked copy unless a report falls inside it. The run's bytes and the counts
  // are held in locals: a store to the frame (bytes) could alias them, so the compiler would
  // otherwise load them again after every store.
  using Bytes16 = detail::RunHalves::Bytes16;
  const detail::RunHalves halves(run);
  const Bytes16 keep_low = halves.keep_low, keep_high = halves.keep_high;
  const Bytes16 colours_low = halves.colours_low, colours_high = halves.colours_high;
  const int count = run.count;
  std::uint32_t until = display.pixel_ops_until_progress;
  std::uint64_t version = display.frame_version;
  std::uint8_t* pixel = display.frame.data() + y * screen_width + x;
  for (int k = 0; k < copies - 1; ++k, pixel += period) {
    if (static_cast<std::uint32_t>(count) < until) {
      detail::blend_whole_run(pixel, halves);
      until -= static_cast<std::uint32_t>(count);
      version += static_cast<unsigned>(count);
    } else if (static_cast<std::uint32_t>(count) - until < Display::progress_interval) {
      // One report inside the copy: the entries up to the one where it falls, the report, then
      // the whole copy (the bytes before that entry again, unchanged).
      const int report_bit = detail::position_of_set_bit(run.present, static_cast<int>(until));
      const std::uint8_t* leading = detail::leading_bytes.data() + 31 - report_bit;
      Bytes16 first_low, first_high, low, high;
      std::memcpy(&first_low, leading, 16);
      std::memcpy(&first_high, leading + 16, 16);
      std::memcpy(&low, pixel, 16);
      std::memcpy(&high, pixel + 16, 16);
      first_low &= keep_low;
      first_high &= keep_high;
      low = (low & ~first_low) | (colours_low & first_low);
      high = (high & ~first_high) | (colours_high & first_high);
      std::memcpy(pixel, &low, 16);
      std::memcpy(pixel + 16, &high, 16);
      display.frame_version = version + until;
      display.last_point = {static_cast<std::int16_t>(x + k * period + report_bit),
                            static_cast<std::int16_t>(y)};
      const std::uint32_t rest = static_cast<std::uint32_t>(count) - until;
      report_drawing_progress(display);
      low = (low & ~keep_low) | colours_low;
      high = (high & ~keep_high) | colours_high;
      std::memcpy(pixel, &low, 16);
      std::memcpy(pixel + 16, &high, 16);
      until = display.pixel_ops_until_progress - rest;
      version = display.frame_version + rest;
    } else {
      display.pixel_ops_until_progress = until;
      display.frame_version = version;
      detail::blend_run_with_reports(display, x + k * period, y, run, run.present, count, 32);
      until = display.pixel_ops_until_progress;
      version = display.frame_version;
    }
  }
  display.pixel_ops_until_progress = until;
  display.frame_version = version;
  if (last_count > 0) {
    if (static_cast<std::uint32_t>(last_count) < until) {
      detail::blend_run(pixel, run, length_of_last);
      display.frame_version += static_cast<unsigned>(last_count);
      display.pixel_ops_until_progress -= static_cast<std::uint32_t>(last_count);
    } else {
      detail::blend_run_with_reports(display, last_x, y, run, last_mask, last_count,
                                     length_of_last);
    }
  }
  if (last_count > 0) {
    display.last_point = {static_cast<std::int16_t>(last_x + 31 - std::countl_zero(last_mask)),
                          static_cast<std::int16_t>(y)};
  } else {
    display.last_point = {static_cast<std::int16_t>(last_x - period + run.last),
                          static_cast<std::int16_t>(y)};
  }
}

inline PixelRun pixel_run_of_bytes(const std::array<std::uint8_t, 32>& entries) {
  PixelRun run;
  using Bytes16 = std::uint8_t __attribute__((vector_size(16)));
  for (int half = 0; half < 32; half += 16) {
    Bytes16 values;
    std::memcpy(&values, entries.data() + half, 16);
    const Bytes16 keep = reinterpret_cast<Bytes16>(values != 0xFF);
    std::memcpy(run.colours.data() + half, &values, 16);
    std::memcpy(run.keep.data() + half, &keep, 16);
    // The 0xFF/0 bytes gathered into bits, eight at a time by one multiplication.
    for (int group = 0; group < 16; group += 8) {
      std::uint64_t keep_bytes;
      std::memcpy(&keep_bytes, run.keep.data() + half + group, 8);
      const auto bits = static_cast<std::uint32_t>(
          ((keep_bytes & 0x8040201008040201u) * 0x0101010101010101u) >> 56);
      run.present |= bits << (half + group);
    }
  }
  run.count = detail::count_bits(run.present);
  run.last = 31 - std::countl_zero(run.present);
  return run;
}

}  // namespace rdot
