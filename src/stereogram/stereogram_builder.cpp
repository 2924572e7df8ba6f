#include "stereogram/stereogram_builder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <span>

#include "base/cpu_features.h"
#include "display/text_and_keyboard.h"
#include "numeric/conversions.h"
#include "stereogram/lane_draws.h"

namespace rdot {
namespace {

// Picture width in pixels, screen height, and the last picture row offset (20 map rows of 8).
// The picture parameters are whole numbers well inside 16 bits, so the stages count in integers:
// the same points as real counters, and 256 / tile_width is a whole quotient.
constexpr int picture_width = 256;
constexpr int screen_rows = 200;
constexpr int last_row_offset = 159;
constexpr std::int32_t cell_size = 8;
constexpr std::int32_t map_column_offset = 4;

// a div b: the dividend rounded to a 32-bit integer, then divided truncating toward zero.
std::int32_t real_div(double a, std::int32_t b) {
  return int_divide(to_int32(a), b);
}

// The picture's placement in whole pixels: the parameters are whole numbers well inside 16 bits,
// so integer counters give the same points as real ones.
struct Placement {
  explicit Placement(const PictureParameters& p)
      : tile_width(to_int16(p.tile_width)),
        left(to_int16(p.picture_left)),
        top(to_int16(p.picture_top)) {}
  int tile_width, left, top;
};

// Where nothing watches the drawing, the copies of the tile (which do not overlap) go down as
// whole rows of the screen; the pixel operations are counted as the columns would count them.
// REQUIRES: mode 7, the tiles' columns on the screen, top >= 0, a whole tile across and down.
void tile_screen_in_rows(const Placement& g, int tile_height, int across, int down,
                         const Tile& tile, Display& display) {
  const int tile_width = g.tile_width, width = across * tile_width;
  alignas(16) std::array<std::array<std::uint8_t, picture_width>, tile_rows> rows;
  for (int y = 0; y < tile_height; ++y) {
    for (int x = 0; x < tile_width; ++x)
      rows[y][x] = plotted_colour(tile.at(x, y));
    for (int x = tile_width; x < width; ++x)
      rows[y][x] = rows[y][x - tile_width];
  }
  const int end_y = std::min(screen_rows, g.top + down * tile_height);
  std::uint8_t* pixel = display.frame.data() + g.top * screen_width + g.left;
  for (int y = g.top, r = 0; y < end_y; ++y, pixel += screen_width) {
    if (width == picture_width) {
      std::memcpy(pixel, rows[r].data(), picture_width);
    } else {
      std::memcpy(pixel, rows[r].data(), static_cast<std::size_t>(width));
    }
    if (++r == tile_height) r = 0;
  }
  const auto operations = static_cast<std::uint64_t>(width) * down * tile_height;
  const auto writes = static_cast<std::uint64_t>(width) * std::max(0, end_y - g.top);
  count_unwatched_pixel_operations(display, operations, writes);
  set_last_point_at(display, g.left + width - 1, g.top + down * tile_height - 1);
}

// The tile goes down column by column, each column top to bottom, as single pixels would.
void tile_screen(const Placement& g, int tile_height, const Tile& tile, Display& display) {
  const int tile_width = g.tile_width, left = g.left, top = g.top;
  const int x0_limit = picture_width - tile_width + left;
  const int y0_limit = screen_rows - tile_height + top;
  if (!display.drawing_watched && display.mode == 7 && tile_width >= 1 &&
      tile_width <= tile_columns && tile_height >= 1 && tile_height <= tile_rows &&
      x0_limit >= left && y0_limit >= top && left >= 0 && top >= 0 &&
      x0_limit + tile_width <= screen_width) {
    tile_screen_in_rows(g, tile_height, (x0_limit - left) / tile_width + 1,
                        (y0_limit - top) / tile_height + 1, tile, display);
    return;
  }
  std::array<std::array<std::uint8_t, tile_rows>, tile_columns> columns;
  for (int x = 0; x <= tile_width - 1; ++x) {
    for (int y = 0; y <= tile_height - 1; ++y)
      columns[x][y] = plotted_colour(tile.at(x, y));
  }
  for (int x0 = left; x0 <= x0_limit; x0 += tile_width) {
    for (int y0 = top; y0 <= y0_limit; y0 += tile_height) {
      // Columns x = 0 to tile_width - 1, each y = 0 to tile_height - 1.
      set_pixel_columns(
          display, x0, y0,
          std::span<const std::uint8_t>(columns[0].data(), columns.size() * tile_rows), tile_rows,
          tile_width, tile_height);
    }
  }
}

// The positions of one strip under one map cell, from `highest` down to `lowest`, and the cell's
// map column.
struct CellRun {
  int highest, lowest;
  std::int32_t column;
};

// A strip of up to 32 positions spans at most 5 map cells.
using StripRuns = std::array<CellRun, strip_width / cell_size + 1>;

// Fills `buffer` entries 0 to p_limit with -1.
void clear_buffer(StripBuffer& buffer, int p_limit) {
  if (p_limit == strip_width - 1) {
    buffer.fill(-1);
  } else {
    for (int q = 0; q <= p_limit; ++q)
      buffer[q] = -1;
  }
}

// The strip buffer as the collect step leaves it. Each collection starts from an empty buffer, so
// only the last one's entries can be seen, after the build (or when an error or the end of the run
// leaves it): the fast collection leaves its entries as bytes (0xFF for -1), widened into the
// buffer then.
class PendingStripBuffer {
 public:
  PendingStripBuffer(StripBuffer& buffer, int p_limit) : buffer_(buffer), p_limit_(p_limit) {}
  PendingStripBuffer(const PendingStripBuffer&) = delete;
  PendingStripBuffer& operator=(const PendingStripBuffer&) = delete;
  ~PendingStripBuffer() {
    if (!pending_) return;
    for (int pos = 0; pos <= p_limit_; ++pos)
      buffer_[pos] = static_cast<std::int8_t>(bytes_[pos]);  // 0xFF is -1
  }

  // The bytes that stand for entries 0 to p_limit from now on.
  std::array<std::uint8_t, strip_width>& bytes() {
    pending_ = true;
    return bytes_;
  }
  // The buffer itself, for a caller that writes entries 0 to p_limit all anew.
  StripBuffer& overwritten() {
    pending_ = false;
    return buffer_;
  }

 private:
  StripBuffer& buffer_;
  int p_limit_;
  bool pending_ = false;
  alignas(16) std::array<std::uint8_t, strip_width> bytes_;
};

#if defined(__x86_64__)
// Vectors of 32 bytes (the builtins are the compiler's own).
using Chars32 = char __attribute__((vector_size(32)));

// stamp_copies in 32-byte lanes: each copy one blend. REQUIRES: cpu_has_avx2().
[[gnu::target("avx2,popcnt")]] int stamp_copies_in_lanes(std::uint8_t* row,
                                                         const std::uint8_t* entries, int first_x,
                                                         int copies, int period, int end_x,
                                                         std::uint64_t& writes) {
  Chars32 colours;
  std::memcpy(&colours, entries, 32);
  const Chars32 left_out = reinterpret_cast<Chars32>(colours == -1);
  const auto present = ~static_cast<std::uint32_t>(__builtin_ia32_pmovmskb256(left_out));
  if (present == 0) return -1;
  int x = first_x;
  int last_x = -1;
  const int whole =
      end_x - 32 >= first_x ? std::min(copies, (end_x - 32 - first_x) / period + 1) : 0;
  for (int k = 0; k < whole; ++k, x += period) {
    Chars32 old;
    std::memcpy(&old, row + x, 32);
    old = __builtin_ia32_pblendvb256(colours, old, left_out);
    std::memcpy(row + x, &old, 32);
  }
  if (whole > 0) {
    writes += static_cast<std::uint64_t>(__builtin_popcount(present)) * whole;
    last_x = x - period + 31 - __builtin_clz(present);
  }
  for (int k = whole; k < copies && end_x > x; ++k, x += period) {
    const int length = end_x - x;
    const std::uint32_t mask = present & ((std::uint32_t{1} << length) - 1);
    if (mask == 0) break;  // the later copies are cut shorter still
    // Left out too: the entries from `length` on.
    Chars32 first, old;
    std::memcpy(&first, detail::leading_bytes.data() + 32 - length, 32);
    std::memcpy(&old, row + x, 32);
    old = __builtin_ia32_pblendvb256(colours, old, left_out | ~first);
    std::memcpy(row + x, &old, 32);
    writes += static_cast<unsigned>(__builtin_popcount(mask));
    last_x = x + 31 - __builtin_clz(mask);
  }
  return last_x;
}
#else
int stamp_copies_in_lanes(std::uint8_t*, const std::uint8_t*, int, int, int, int, std::uint64_t&) {
  return -1;
}
#endif

// A strip's collection into `entries` (emptied first, 0xFF for an empty entry): for each cell
// whose bit is set in `cells`, its draws for the entries s to the left of its positions, then its
// reads from `strip` over them. Positions descend; a read of an entry comes later than any draw
// for it (that draw came from s further right, in the same cell or one taken before), so each
// cell's draws go first. With `lanes`, a whole cell's eight draws go through `eight` where it is
// usable. Returns the number of reads.
template <bool lanes>
[[gnu::always_inline]] inline int collect_strip(const CellRun* runs, std::uint32_t cells,
                                                const ColourDrawRule& rule, const LaneDraws& eight,
                                                std::array<std::uint8_t, strip_width>& entries,
                                                RandomState& random, const std::uint8_t* strip,
                                                int s) {
  entries.fill(0xFF);
  RandomState source = random;  // kept in a register through the loop
  int reads = 0;
  for (std::uint32_t bits = cells; bits != 0; bits &= bits - 1) {
    const int cell = std::countr_zero(bits);
    const int highest = runs[cell].highest, lowest = runs[cell].lowest;
    const int lowest_drawing = std::max(lowest, s);
    std::uint8_t* target = entries.data() + highest - s;
    if (lanes && highest - lowest_drawing + 1 == cell_size && eight.usable()) {
      eight.draw_eight_backward(source, target);
    } else if (rule.always_coloured) {
      draw_colours(rule, source, target, highest - lowest_drawing + 1, -1);
    } else {
      for (int left = highest - lowest_drawing; left >= 0; --left, --target)
        draw_colour_into(rule, source, *target);
    }
    const int width = highest - lowest + 1;
    if (width == cell_size) {
      std::memcpy(entries.data() + lowest, strip + lowest, cell_size);
    } else {
      std::memcpy(entries.data() + lowest, strip + lowest, static_cast<std::size_t>(width));
    }
    reads += width;
  }
  random = source;
  return reads;
}

// Collects strip `n`'s pixels whose map cell (one strip further right) has level `m` into the
// strip buffer, with fresh colours in the `s` entries left of each collected pixel, then stamps the
// buffer shifted by `s` into every later strip that it does not overrun. The strip's positions
// come grouped by map cell, highest first; bit i of `cells` is set where cell i has level m.
// REQUIRES: cells is not 0.
[[gnu::noinline]] void reshape_strip(const Placement& g, const CellRun* runs, std::uint32_t cells,
                                     const ColourDrawRule& rule, const LaneDraws& eight,
                                     PendingStripBuffer& strip, RandomState& random,
                                     Display& display, int y, int n, int m) {
  const int s = 2 * m;
  const int p_limit = g.tile_width - 1;
  if (display.mode != 7) detail::raise_illegal_function_call();

  const int strip_x = n * g.tile_width + g.left;  // the screen x of position 0
  const int q_limit = picture_width / g.tile_width - 1;
  const int copies = q_limit - n;
  const int first_x = (n + 1) * g.tile_width + g.left + s;  // where the first stamp goes
  // Entries whose pixel would land at picture_width or beyond are dropped.
  const int end_x = g.left + picture_width;
  if (detail::in_screen(y, screen_height) && strip_x >= 0 && strip_x + p_limit < screen_width &&
      rule.never_overflows) {
    // The entries are bytes, 0xFF for an empty one.
    std::array<std::uint8_t, strip_width>& entries = strip.bytes();
    const std::uint8_t* row = display.frame.data() + y * screen_width + strip_x;
    const int reads = collect_strip<true>(runs, cells, rule, eight, entries, random, row, s);
    // The reads change nothing that the screen backend sees, so they are counted together, before
    // the stamps as they came.
    count_pixel_reads(display, reads);
    set_pixel_run_copies(display, first_x, y, pixel_run_of_bytes(entries), copies, g.tile_width,
                         end_x);
    return;
  }

  StripBuffer& buffer = strip.overwritten();
  clear_buffer(buffer, p_limit);
  for (std::uint32_t bits = cells; bits != 0; bits &= bits - 1) {
    const CellRun& run = runs[std::countr_zero(bits)];
    for (int pos = run.highest; pos >= run.lowest; --pos) {
      buffer[pos] = get_pixel(display, strip_x + pos, y);
      if (pos - s >= 0) {
        if (const ColourDraw draw = draw_colour(rule, random); draw.has_colour) {
          buffer[pos - s] = draw.colour;
        }
      }
    }
  }
  const PixelRun run = pixel_run(std::span<const ColourIndex>(buffer.data(), p_limit + 1));
  set_pixel_run_copies(display, first_x, y, run, copies, g.tile_width, end_x);
}

// The pixel operations of the strips reshaped where nothing watches the drawing, counted once at
// the end: the reads, the stamps' writes, and the last of those.
struct UnwatchedCount {
  std::uint64_t operations = 0, writes = 0;
  int last_x = 0, last_y = 0;
  bool wrote = false;
};

// The stamps of one collection where nothing watches: `run` at x = first_x, first_x + period, ...
// on `row` for `copies` copies, no entry at end_x or beyond, each copy one masked copy. Adds the
// pixels written to `writes`; returns the x of the last one, or -1 when none is. REQUIRES: the 32
// bytes from each x below end_x inside the frame.
inline int stamp_copies(std::uint8_t* row, const PixelRun& run, int first_x, int copies, int period,
                        int end_x, std::uint64_t& writes) {
  const std::uint32_t present = run.present;
  if (present == 0) return -1;
  const detail::RunHalves halves(run);
  int x = first_x;
  int last_x = -1;
  // The whole copies, then those cut at end_x (an entry at end_x or beyond is no operation).
  const int whole =
      end_x - 32 >= first_x ? std::min(copies, (end_x - 32 - first_x) / period + 1) : 0;
  for (int k = 0; k < whole; ++k, x += period)
    detail::blend_whole_run(row + x, halves);
  if (whole > 0) {
    writes += static_cast<std::uint64_t>(run.count) * whole;
    last_x = x - period + 31 - std::countl_zero(present);
  }
  for (int k = whole; k < copies && end_x > x; ++k, x += period) {
    const int length = end_x - x;
    const std::uint32_t mask = present & ((std::uint32_t{1} << length) - 1);
    if (mask == 0) break;  // the later copies are cut shorter still
    detail::blend_run(row + x, run, length);
    writes += static_cast<unsigned>(detail::count_bits(mask));
    last_x = x + 31 - std::countl_zero(mask);
  }
  return last_x;
}

// reshape_strip where nothing watches the drawing: the same collection, then each copy of the
// stamp one masked copy of 32 bytes with no progress points to stop at; `row` is the start of
// screen row y. REQUIRES: mode 7, rule.never_overflows, the strip and the stamps' 32 bytes from
// each x below end_x inside the frame, end_x <= screen_width, some cell has level m; with `lanes`,
// cpu_has_avx2().
template <bool lanes>
[[gnu::always_inline]] inline void reshape_strip_unwatched(
    const CellRun* runs, std::uint32_t cells, const ColourDrawRule& rule, const LaneDraws& eight,
    std::array<std::uint8_t, strip_width>& entries, RandomState& random, std::uint8_t* row,
    int strip_x, int first_x, int copies, int period, int end_x, int y, int m,
    UnwatchedCount& count) {
  const int reads =
      collect_strip<lanes>(runs, cells, rule, eight, entries, random, row + strip_x, 2 * m);
  count.operations += static_cast<unsigned>(reads);
  std::uint64_t writes = 0;
  const int last_x =
      lanes
          ? stamp_copies_in_lanes(row, entries.data(), first_x, copies, period, end_x, writes)
          : stamp_copies(row, pixel_run_of_bytes(entries), first_x, copies, period, end_x, writes);
  if (last_x < 0) return;
  count.operations += writes;
  count.writes += writes;
  count.last_x = last_x;
  count.last_y = y;
  count.wrote = true;
}

// What the unwatched rows read: each strip's cells and, for the map row in effect, its cells at
// each level as bits and its levels present; the placement and the limits.
struct UnwatchedRows {
  const Placement& g;
  const StripRuns* runs;
  const std::array<std::uint8_t, 32>* level_cells;
  const std::uint32_t* present;
  int n_limit, m_limit, p_limit, q_limit, end_x;
  std::uint32_t collected_levels;
  const ColourDrawRule& rule;
  const LaneDraws& eight;
};

// One screen row y, strip by strip, level by level, the unwatched way. The limits are copied into
// locals: a byte store to the frame may alias `rows`, so they would be loaded again after each.
template <bool lanes>
[[gnu::always_inline]] inline void reshape_row_unwatched(const UnwatchedRows& rows,
                                                         PendingStripBuffer& strip,
                                                         RandomState& random, Display& display,
                                                         int y, UnwatchedCount& count) {
  const int tile_width = rows.g.tile_width, left = rows.g.left;
  const int n_limit = rows.n_limit, m_limit = rows.m_limit, p_limit = rows.p_limit;
  const int q_limit = rows.q_limit, end_x = rows.end_x;
  const std::uint32_t collected_levels = rows.collected_levels;
  const StripRuns* const runs = rows.runs;
  const std::array<std::uint8_t, 32>* const level_cells = rows.level_cells;
  const std::uint32_t* const present = rows.present;
  std::uint8_t* row = display.frame.data() + y * screen_width;
  for (int n = 0; n <= n_limit; ++n) {
    const std::uint32_t levels = present[n];
    for (std::uint32_t to_collect = levels & collected_levels; to_collect != 0;
         to_collect &= to_collect - 1) {
      const int m = std::countr_zero(to_collect);
      reshape_strip_unwatched<lanes>(runs[n].data(), level_cells[n][m], rows.rule, rows.eight,
                                     strip.bytes(), random, row, n * tile_width + left,
                                     (n + 1) * tile_width + left + 2 * m, q_limit - n, tile_width,
                                     end_x, y, m, count);
    }
    if (((levels >> m_limit) & 1) == 0) clear_buffer(strip.overwritten(), p_limit);
  }
}

// The same row with the eight-lane draws and stamps inlined. REQUIRES: cpu_has_avx2().
#if defined(__x86_64__)
[[gnu::target("avx2,popcnt"), gnu::flatten]] void reshape_row_in_lanes(const UnwatchedRows& rows,
                                                                       PendingStripBuffer& strip,
                                                                       RandomState& random,
                                                                       Display& display, int y,
                                                                       UnwatchedCount& count) {
  reshape_row_unwatched<true>(rows, strip, random, display, y, count);
}
#else
void reshape_row_in_lanes(const UnwatchedRows&, PendingStripBuffer&, RandomState&, Display&, int,
                          UnwatchedCount&) {}
#endif

}  // namespace

void build_stereogram(const PictureParameters& parameters, const Tile& tile, const DepthMap& map,
                      std::int16_t max_depth, StripBuffer& buffer, RandomState& random,
                      Display& display) {
  clear_screen(display);
  const Placement g(parameters);
  tile_screen(g, to_int16(parameters.tile_height), tile, display);
  if (max_depth == 0) return;

  const ColourDrawRule rule(parameters);
  const int y_limit = g.top + last_row_offset;
  const int n_limit = picture_width / g.tile_width - 2;
  const std::int16_t m_limit = max_depth;
  const int p_limit = g.tile_width - 1;

  // The map cells under each strip N: position P lies in column (N x tile_width + P) div 8 + 4.
  std::array<StripRuns, picture_width> strip_runs;
  std::array<std::size_t, picture_width> strip_cells{};
  for (int n = 0; n <= n_limit; ++n) {
    for (int pos = p_limit; pos >= 0; --pos) {
      const std::int32_t cell = int_divide(n * g.tile_width + pos, cell_size);
      const int lowest = std::max(0, cell * cell_size - n * g.tile_width);
      strip_runs[n][strip_cells[n]++] = {pos, lowest, cell + map_column_offset};
      pos = lowest;
    }
  }

  // The levels under each strip, and the levels 1 to 31 present there as bits (bit 0 for any
  // other level), worked out again only when the map row changes.
  using StripLevels = std::array<std::int16_t, strip_width / cell_size + 1>;
  std::array<StripLevels, picture_width> strip_levels;
  std::array<std::uint32_t, picture_width> strip_present;
  // For each strip and level 1 to 31, the cells at that level as bits.
  std::array<std::array<std::uint8_t, 32>, picture_width> strip_level_cells;
  static_assert(strip_width / cell_size + 1 <= 8, "a strip's cells fit a byte of bits");
  std::int32_t levels_row = -1;
  PendingStripBuffer strip(buffer, p_limit);
  // Where nothing watches the drawing and every strip, read and stamp lies inside the frame (the
  // stamps' 32 bytes from each copy too, so the last row is not the screen's last), the rows go
  // the unwatched way and their operations are counted at the end.
  const int q_limit = picture_width / g.tile_width - 1;
  const int end_x = g.left + picture_width;
  const bool unwatched = !display.drawing_watched && display.mode == 7 && rule.never_overflows &&
                         m_limit < 32 && g.left >= 0 && end_x <= screen_width && g.top >= 0 &&
                         y_limit + 1 < screen_rows;
  const std::uint32_t collected_levels =
      m_limit < 32 ? static_cast<std::uint32_t>((std::uint64_t{2} << m_limit) - 2) : 0;
  UnwatchedCount unwatched_count;
  const LaneDraws eight(rule);
  const UnwatchedRows unwatched_rows{g,
                                     strip_runs.data(),
                                     strip_level_cells.data(),
                                     strip_present.data(),
                                     n_limit,
                                     m_limit,
                                     p_limit,
                                     q_limit,
                                     end_x,
                                     collected_levels,
                                     rule,
                                     eight};
  for (int y = g.top; y <= y_limit; ++y) {
    const std::int32_t map_row = int_divide(y - g.top, cell_size);
    if (map_row != levels_row) {
      levels_row = map_row;
      for (int n = 0; n <= n_limit; ++n) {
        std::uint32_t present = 0;
        strip_level_cells[n].fill(0);
        for (std::size_t cell = 0; cell < strip_cells[n]; ++cell) {
          const std::int16_t level = depth_at(map, strip_runs[n][cell].column, map_row);
          strip_levels[n][cell] = level;
          if (level > 0 && level < 32) {
            present |= std::uint32_t{1} << level;
            strip_level_cells[n][level] |= static_cast<std::uint8_t>(1u << cell);
          } else {
            present |= 1;
          }
        }
        strip_present[n] = present;
      }
    }
    if (unwatched) {
      if (cpu_has_avx2()) {
        reshape_row_in_lanes(unwatched_rows, strip, random, display, y, unwatched_count);
      } else {
        reshape_row_unwatched<false>(unwatched_rows, strip, random, display, y, unwatched_count);
      }
      continue;
    }
    for (int n = 0; n <= n_limit; ++n) {
      const std::size_t cells = strip_cells[n];
      const StripLevels& levels = strip_levels[n];
      const std::uint32_t present = strip_present[n];
      if (m_limit < 32) {
        // Only the levels present under the strip collect; a level that does not only empties the
        // buffer, which the next collection empties again, so the buffer is emptied once when the
        // last level does not collect.
        std::uint32_t levels_to_collect =
            present & static_cast<std::uint32_t>((std::uint64_t{2} << m_limit) - 2);
        for (; levels_to_collect != 0; levels_to_collect &= levels_to_collect - 1) {
          const int m = std::countr_zero(levels_to_collect);
          reshape_strip(g, strip_runs[n].data(), strip_level_cells[n][m], rule, eight, strip,
                        random, display, y, n, m);
        }
        if (((present >> m_limit) & 1) == 0) clear_buffer(strip.overwritten(), p_limit);
        continue;
      }
      for (int m = 1; m <= m_limit; ++m) {
        std::uint32_t cells_at_level = 0;
        if (m < 32) {
          cells_at_level = strip_level_cells[n][m];
        } else {
          for (std::size_t cell = 0; cell < cells; ++cell)
            cells_at_level |= levels[cell] == m ? std::uint32_t{1} << cell : 0;
        }
        if (cells_at_level == 0) {
          clear_buffer(strip.overwritten(), p_limit);  // an empty buffer stamps nothing
          continue;
        }
        reshape_strip(g, strip_runs[n].data(), cells_at_level, rule, eight, strip, random, display,
                      y, n, m);
      }
    }
  }
  if (unwatched) {
    count_unwatched_pixel_operations(display, unwatched_count.operations, unwatched_count.writes);
    if (unwatched_count.wrote) {
      set_last_point_at(display, unwatched_count.last_x, unwatched_count.last_y);
    }
  }
}

void show_markers(const PictureParameters& parameters, Display& display) {
  const std::string marker(1, static_cast<char>(177));
  const std::int32_t base_column = real_div(parameters.picture_left, cell_size);
  set_text_colour(display, 15);
  locate(display, 1, 1);
  tab_to(display, static_cast<std::int16_t>(base_column + 13));
  print_inline(display, marker);
  tab_to(display, static_cast<std::int16_t>(base_column + 17));
  print_inline(display, marker);
  locate(display, 1, 1);
}

}  // namespace rdot
