#include "program/stereogram_builder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <span>

#include "display/pixel_runs.h"
#include "display/text_and_keyboard.h"
#include "numeric/conversions.h"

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

// The tile goes down column by column, each column top to bottom, as single pixels would.
void tile_screen(const Placement& g, int tile_height, const Tile& tile, Display& display) {
  const int tile_width = g.tile_width, left = g.left, top = g.top;
  const int x0_limit = picture_width - tile_width + left;
  const int y0_limit = screen_rows - tile_height + top;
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

// A strip's collection into `entries` (emptied first, 0xFF for an empty entry): for each cell
// whose bit is set in `cells`, its draws for the entries s to the left of its positions, then its
// reads from `strip` over them. Positions descend; a read of an entry comes later than any draw
// for it (that draw came from s further right, in the same cell or one taken before), so each
// cell's draws go first. Returns the number of reads.
int collect_strip(const CellRun* runs, std::uint32_t cells, const ColourDrawRule& rule,
                  std::array<std::uint8_t, strip_width>& entries, RandomState& random,
                  const std::uint8_t* strip, int s) {
  entries.fill(0xFF);
  RandomState source = random;  // kept in a register through the loop
  int reads = 0;
  for (std::uint32_t bits = cells; bits != 0; bits &= bits - 1) {
    const int cell = std::countr_zero(bits);
    const int highest = runs[cell].highest, lowest = runs[cell].lowest;
    const int lowest_drawing = std::max(lowest, s);
    std::uint8_t* target = entries.data() + highest - s;
    if (rule.always_coloured) {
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
void reshape_strip(const Placement& g, const CellRun* runs, std::uint32_t cells,
                   const ColourDrawRule& rule, PendingStripBuffer& strip, RandomState& random,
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
    const int reads = collect_strip(runs, cells, rule, entries, random, row, s);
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
          reshape_strip(g, strip_runs[n].data(), strip_level_cells[n][m], rule, strip, random,
                        display, y, n, m);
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
        reshape_strip(g, strip_runs[n].data(), cells_at_level, rule, strip, random, display, y, n,
                      m);
      }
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
