#include "display/pixel_runs.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <utility>

namespace rdot {
namespace {

// Pixel (x, y + i) takes colours[i] for i < count, from `pixel` at (x, y) down; all of them lie
// on the screen. A column of up to 40 pixels is one straight run of stores, chosen from a table by
// its length (a fixed count leaves the loop vectoriser nothing to add); longer ones go in pieces
// of 40.
template <int count>
void copy_short_column(std::uint8_t* pixel, const std::uint8_t* colours) {
#pragma GCC unroll 40
  for (int k = 0; k < count; ++k)
    pixel[k * screen_width] = colours[k];
}

constexpr int longest_short_column = 40;
using ShortColumnCopy = void (*)(std::uint8_t*, const std::uint8_t*);
constexpr auto short_column_copies = []<int... counts>(std::integer_sequence<int, counts...>) {
  return std::array<ShortColumnCopy, sizeof...(counts)>{&copy_short_column<counts>...};
}
(std::make_integer_sequence<int, longest_short_column + 1>{});

void copy_column(std::uint8_t* pixel, const std::uint8_t* colours, int count) {
  for (; count > longest_short_column; count -= longest_short_column) {
    copy_short_column<longest_short_column>(pixel, colours);
    pixel += longest_short_column * screen_width;
    colours += longest_short_column;
  }
  short_column_copies[count](pixel, colours);
}

// Bytes 0xFF where the matching bit of the index is set: eight pixels' bits as a byte mask.
constexpr std::array<std::uint64_t, 256> byte_masks = [] {
  std::array<std::uint64_t, 256> masks{};
  for (unsigned bits = 0; bits < 256; ++bits) {
    for (unsigned i = 0; i < 8; ++i) {
      if ((bits >> i) & 1) masks[bits] |= std::uint64_t{0xFF} << (8 * i);
    }
  }
  return masks;
}();

// Plots the `count` entries of `run` whose bits are set in `mask` (not empty) at (x + i, y), and
// leaves the frame version and the last point as single calls would; the caller counts them.
// With `blend`, all of them lie on the screen and the 32 bytes from (x, y) inside the frame.
void plot_run(Display& display, int x, int y, const PixelRun& run, std::uint32_t mask, int count,
              bool blend) {
  const int last = 31 - std::countl_zero(mask);
  if (blend) {
    std::uint8_t* row = display.frame.data() + y * screen_width + x;
    for (int k = 0; k < 32; k += 8) {
      const std::uint64_t keep = byte_masks[(mask >> k) & 0xFF];
      if (keep == 0) continue;
      std::uint64_t old_bytes, new_bytes;
      std::memcpy(&old_bytes, row + k, 8);
      std::memcpy(&new_bytes, run.colours.data() + k, 8);
      old_bytes = (old_bytes & ~keep) | (new_bytes & keep);
      std::memcpy(row + k, &old_bytes, 8);
    }
    display.frame_version += static_cast<unsigned>(count);
    display.last_point = {static_cast<std::int16_t>(x + last), static_cast<std::int16_t>(y)};
    return;
  }
  for (int i = 0; i <= last; ++i) {
    if (((mask >> i) & 1) == 0) continue;
    if (detail::in_screen(x + i, screen_width) && detail::in_screen(y, screen_height)) {
      display.frame[y * screen_width + x + i] = run.colours[i];
      ++display.frame_version;
    }
  }
  set_last_point_at(display, x + last, y);
}

}  // namespace

namespace detail {

void set_pixel_run_in_pieces(Display& display, int x, int y, const PixelRun& run, int length) {
  if (length <= 0) return;
  std::uint32_t mask =
      length >= 32 ? run.present : run.present & ((std::uint32_t{1} << length) - 1);
  if (mask == 0) return;
  if (display.mode != 7) detail::raise_illegal_function_call();
  int count = mask == run.present ? run.count : detail::count_bits(mask);
  const bool blend = y >= 0 && y < screen_height && x >= 0 &&
                     x + 31 - std::countl_zero(mask) < screen_width &&
                     y * screen_width + x + 32 <= static_cast<int>(display.frame.size());
  // Where a report falls inside the run, the pixels up to it go first.
  while (count >= static_cast<int>(display.pixel_ops_until_progress)) {
    const int due = static_cast<int>(display.pixel_ops_until_progress);
    const int report_bit = detail::position_of_set_bit(mask, due);
    const std::uint32_t piece =
        report_bit == 31 ? mask : mask & ((std::uint32_t{2} << report_bit) - 1);
    plot_run(display, x, y, run, piece, due, blend);
    count -= due;
    mask &= ~piece;
    report_drawing_progress(display);
    if (mask == 0) return;
  }
  plot_run(display, x, y, run, mask, count, blend);
  display.pixel_ops_until_progress -= static_cast<std::uint32_t>(count);
}

void blend_run_with_reports(Display& display, int x, int y, const PixelRun& run, std::uint32_t mask,
                            int count, int length) {
  std::uint8_t* row = display.frame.data() + y * screen_width + x;
  while (count >= static_cast<int>(display.pixel_ops_until_progress)) {
    // The entries up to the one where the report falls (those before it again, unchanged).
    const int due = static_cast<int>(display.pixel_ops_until_progress);
    const int report_bit = detail::position_of_set_bit(mask, due);
    blend_run(row, run, report_bit + 1);
    display.frame_version += static_cast<unsigned>(due);
    display.last_point = {static_cast<std::int16_t>(x + report_bit), static_cast<std::int16_t>(y)};
    count -= due;
    mask &= report_bit == 31 ? 0 : ~((std::uint32_t{2} << report_bit) - 1);
    report_drawing_progress(display);
  }
  if (count == 0) return;
  blend_run(row, run, length);
  display.frame_version += static_cast<unsigned>(count);
  display.pixel_ops_until_progress -= static_cast<std::uint32_t>(count);
  display.last_point = {static_cast<std::int16_t>(x + 31 - std::countl_zero(mask)),
                        static_cast<std::int16_t>(y)};
}

}  // namespace detail

namespace {

// A column of count pixels from (x, y) down, all of them on the screen: a piece up to each
// report inside it, then the rest, leaving the last point at its foot as single calls would.
void plot_column_on_screen(Display& display, int x, int y, const std::uint8_t* colours, int count) {
  std::uint8_t* column = display.frame.data() + y * screen_width + x;
  int first = 0;
  while (count - first >= static_cast<int>(display.pixel_ops_until_progress)) {
    const int n = static_cast<int>(display.pixel_ops_until_progress);
    copy_column(column + first * screen_width, colours + first, n);
    first += n;
    display.frame_version += static_cast<unsigned>(n);
    display.last_point = {static_cast<std::int16_t>(x), static_cast<std::int16_t>(y + first - 1)};
    report_drawing_progress(display);
  }
  copy_column(column + first * screen_width, colours + first, count - first);
  display.frame_version += static_cast<unsigned>(count - first);
  display.pixel_ops_until_progress -= static_cast<std::uint32_t>(count - first);
  display.last_point = {static_cast<std::int16_t>(x), static_cast<std::int16_t>(y + count - 1)};
}

}  // namespace

void set_pixel_column(Display& display, int x, int y, std::span<const std::uint8_t> colours) {
  const int count = static_cast<int>(colours.size());
  if (count == 0) return;
  if (display.mode != 7) detail::raise_illegal_function_call();
  if (detail::in_screen(x, screen_width) && y >= 0 && y + count <= screen_height) {
    plot_column_on_screen(display, x, y, colours.data(), count);
    return;
  }
  // Entries first_on to end_on - 1 land on the screen.
  int first_on = 0, end_on = 0;
  if (detail::in_screen(x, screen_width)) {
    first_on = std::clamp(-y, 0, count);
    end_on = std::clamp(screen_height - y, first_on, count);
  }
  const auto plot = [&](int first, int end) {
    const int from = std::max(first, first_on), to = std::min(end, end_on);
    if (from >= to) return;
    copy_column(display.frame.data() + (y + from) * screen_width + x, colours.data() + from,
                to - from);
    display.frame_version += static_cast<unsigned>(to - from);
  };
  int first = 0;
  while (count - first >= static_cast<int>(display.pixel_ops_until_progress)) {
    const int end = first + static_cast<int>(display.pixel_ops_until_progress);
    plot(first, end);
    first = end;
    set_last_point_at(display, x, y + first - 1);
    report_drawing_progress(display);
  }
  plot(first, count);
  display.pixel_ops_until_progress -= static_cast<std::uint32_t>(count - first);
  set_last_point_at(display, x, y + count - 1);
}

void set_pixel_columns(Display& display, int x, int y, std::span<const std::uint8_t> colours,
                       int stride, int columns, int height) {
  if (columns <= 0 || height <= 0) return;
  if (display.mode != 7) detail::raise_illegal_function_call();
  if (x < 0 || x + columns > screen_width || y + height <= 0 || y >= screen_height) {
    for (int c = 0; c < columns; ++c) {
      set_pixel_column(display, x + c, y,
                       colours.subspan(static_cast<std::size_t>(c) * stride, height));
    }
    return;
  }
  // Every column across the screen, its entries first_on to end_on - 1 down the screen: the checks
  // once for them all, and a whole column in one copy unless a report falls inside it. The counts
  // are held in locals (a store to the frame could alias them) and written back for each report.
  const int first_on = std::max(0, -y), end_on = std::min(height, screen_height - y);
  std::uint32_t until = display.pixel_ops_until_progress;
  std::uint64_t version = display.frame_version;
  // Plots entries first to end - 1 of one column where they land on the screen; `top` is the
  // pixel of entry first_on.
  const auto plot = [&](std::uint8_t* top, const std::uint8_t* column, int first, int end) {
    const int from = std::max(first, first_on), to = std::min(end, end_on);
    if (from >= to) return;
    copy_column(top + (from - first_on) * screen_width, column + from, to - from);
    version += static_cast<unsigned>(to - from);
  };
  std::uint8_t* const origin = display.frame.data() + (y + first_on) * screen_width + x;
  // A whole column on the screen, the common case, by one straight copy.
  const ShortColumnCopy copy_whole =
      first_on == 0 && end_on == height && height <= longest_short_column
          ? short_column_copies[height]
          : nullptr;
  for (int c = 0; c < columns; ++c) {
    const std::uint8_t* const column = colours.data() + static_cast<std::size_t>(c) * stride;
    if (copy_whole != nullptr && height < static_cast<int>(until)) {
      copy_whole(origin + c, column);
      until -= static_cast<std::uint32_t>(height);
      version += static_cast<unsigned>(height);
      continue;
    }
    if (copy_whole != nullptr &&
        height - static_cast<int>(until) < static_cast<int>(Display::progress_interval)) {
      // One report inside the whole column: the pixels down to its one, the report, the rest.
      const int first = static_cast<int>(until);
      short_column_copies[first](origin + c, column);
      display.frame_version = version + static_cast<unsigned>(first);
      display.last_point = {static_cast<std::int16_t>(x + c),
                            static_cast<std::int16_t>(y + first - 1)};
      report_drawing_progress(display);
      short_column_copies[height - first](origin + c + first * screen_width, column + first);
      until = display.pixel_ops_until_progress - static_cast<std::uint32_t>(height - first);
      version = display.frame_version + static_cast<unsigned>(height - first);
      continue;
    }
    int first = 0;
    while (height - first >= static_cast<int>(until)) {
      const int end = first + static_cast<int>(until);
      plot(origin + c, column, first, end);
      first = end;
      display.frame_version = version;
      set_last_point_at(display, x + c, y + first - 1);
      report_drawing_progress(display);
      until = display.pixel_ops_until_progress;
    }
    plot(origin + c, column, first, height);
    until -= static_cast<std::uint32_t>(height - first);
  }
  display.pixel_ops_until_progress = until;
  display.frame_version = version;
  set_last_point_at(display, x + columns - 1, y + height - 1);
}

PixelRun pixel_run(std::span<const std::int16_t> entries) {
  PixelRun run;
  if (entries.size() == 32) {
    // Eight entries at a time: 0xFF where an entry is not -1, its colour's low 8 bits capped at 15,
    // and the eight 0xFF/0 bytes gathered into eight bits by one multiplication.
    using Entries8 = std::int16_t __attribute__((vector_size(16)));
    using Signed8 = std::int8_t __attribute__((vector_size(8)));
    using Bytes8 = std::uint8_t __attribute__((vector_size(8)));
    for (int group = 0; group < 32; group += 8) {
      Entries8 values;
      std::memcpy(&values, entries.data() + group, 16);
      const Signed8 keep = __builtin_convertvector(values != -1, Signed8);
      Bytes8 colours = __builtin_convertvector(values, Bytes8);
      colours = colours > 15 ? Bytes8{} + 15 : colours;
      std::memcpy(run.colours.data() + group, &colours, 8);
      std::memcpy(run.keep.data() + group, &keep, 8);
      std::uint64_t keep_bytes;
      std::memcpy(&keep_bytes, &keep, 8);
      const auto bits = static_cast<std::uint32_t>(
          ((keep_bytes & 0x8040201008040201u) * 0x0101010101010101u) >> 56);
      run.present |= bits << group;
    }
  } else {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (entries[i] == -1) continue;
      run.colours[i] = plotted_colour(entries[i]);
      run.keep[i] = 0xFF;
      run.present |= std::uint32_t{1} << i;
    }
  }
  run.count = detail::count_bits(run.present);
  run.last = 31 - std::countl_zero(run.present);
  return run;
}

namespace detail {

void set_pixel_run_copies_one_by_one(Display& display, int x, int y, const PixelRun& run,
                                     int copies, int period, int end_x) {
  for (int k = 0; k < copies; ++k)
    set_pixel_run(display, x + k * period, y, run, end_x - x - k * period);
}

void count_reads_with_reports(Display& display, int count) {
  while (count >= static_cast<int>(display.pixel_ops_until_progress)) {
    count -= static_cast<int>(display.pixel_ops_until_progress);
    report_drawing_progress(display);
  }
  display.pixel_ops_until_progress -= static_cast<std::uint32_t>(count);
}

}  // namespace detail
}  // namespace rdot
