#include "stereogram/stereogram_builder.h"

#include "display/text_and_keyboard.h"
#include "numeric/conversions.h"
#include "stereogram/program_flow.h"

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

void tile_screen(ProgramState& program, Display& display) {
  const PictureParameters& p = program.parameters;
  // The parameters are whole numbers well inside 16 bits: integer counters give the same points.
  const int tile_width = to_int16(p.tile_width), tile_height = to_int16(p.tile_height);
  const int left = to_int16(p.picture_left), top = to_int16(p.picture_top);
  const int x0_limit = picture_width - tile_width + left;
  const int y0_limit = screen_rows - tile_height + top;
  for (int x0 = left; x0 <= x0_limit; x0 += tile_width) {
    for (int y0 = top; y0 <= y0_limit; y0 += tile_height) {
      for (int x = 0; x <= tile_width - 1; ++x) {
        for (int y = 0; y <= tile_height - 1; ++y) {
          set_pixel(display, x0 + x, y0 + y, program.tile.at(x, y));
        }
      }
    }
  }
}

// Collects strip `n`'s pixels whose map cell (one strip further right) has level `m` into the
// strip buffer, with fresh colours in the `s` entries left of each collected pixel, then stamps the
// buffer shifted by `s` into every later strip that it does not overrun.
void reshape_strip(ProgramState& program, Display& display, int y, int n, int m) {
  const PictureParameters& p = program.parameters;
  StripBuffer& buffer = program.strip_buffer;
  const int s = 2 * m;
  const int tile_width = to_int16(p.tile_width);
  const int left = to_int16(p.picture_left), top = to_int16(p.picture_top);
  const int p_limit = tile_width - 1;

  for (int q = 0; q <= p_limit; ++q)
    buffer[q] = -1;

  const std::int32_t map_row = int_divide(y - top, cell_size);
  bool collected = false;
  for (int pos = p_limit; pos >= 0; --pos) {
    const std::int32_t map_column = int_divide(n * tile_width + pos, cell_size) + map_column_offset;
    if (depth_at(program.depth_map, map_column, map_row) != m) continue;
    buffer[pos] = get_pixel(display, n * tile_width + pos + left, y);
    collected = true;
    if (pos - s >= 0) {
      if (const ColourDraw draw = draw_colour(program); draw.has_colour) {
        buffer[pos - s] = draw.colour;
      }
    }
  }

  if (!collected) return;  // an empty buffer stamps nothing
  const int q_limit = picture_width / tile_width - 1;
  for (int q = n + 1; q <= q_limit; ++q) {
    for (int pos = 0; pos <= p_limit; ++pos) {
      const ColourIndex colour = buffer[pos];
      if (colour != -1 && q * tile_width + pos + s < picture_width) {
        set_pixel(display, q * tile_width + pos + left + s, y, colour);
      }
    }
  }
}

}  // namespace

void build_stereogram(ProgramState& program, Display& display) {
  const PictureParameters& p = program.parameters;
  clear_screen(display);
  tile_screen(program, display);
  if (program.max_depth == 0) return;

  const int top = to_int16(p.picture_top);
  const int y_limit = top + last_row_offset;
  const int n_limit = picture_width / to_int16(p.tile_width) - 2;
  const std::int16_t m_limit = program.max_depth;
  for (int y = top; y <= y_limit; ++y) {
    for (int n = 0; n <= n_limit; ++n) {
      for (int m = 1; m <= m_limit; ++m)
        reshape_strip(program, display, y, n, m);
    }
  }
}

void show_markers(ProgramState& program, Display& display) {
  const std::string marker(1, static_cast<char>(177));
  const std::int32_t base_column = real_div(program.parameters.picture_left, cell_size);
  set_text_colour(display, 15);
  locate(display, 1, 1);
  tab_to(display, static_cast<std::int16_t>(base_column + 13));
  print_inline(display, marker);
  tab_to(display, static_cast<std::int16_t>(base_column + 17));
  print_inline(display, marker);
  locate(display, 1, 1);
}

}  // namespace rdot
