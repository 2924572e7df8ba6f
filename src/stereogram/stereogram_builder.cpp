#include "stereogram/stereogram_builder.h"

#include "display/text_and_keyboard.h"
#include "numeric/conversions.h"
#include "stereogram/program_flow.h"

namespace rdot {
namespace {

// Picture width in pixels, screen height, and the last picture row offset (20 map rows of 8).
constexpr double picture_width = 256;
constexpr double screen_rows = 200;
constexpr double last_row_offset = 159;
constexpr std::int32_t cell_size = 8;
constexpr std::int32_t map_column_offset = 4;

// a div b: the dividend rounded to a 32-bit integer, then divided truncating toward zero.
std::int32_t real_div(double a, std::int32_t b) {
  return int_divide(to_int32(a), b);
}

void tile_screen(ProgramState& program, Display& display) {
  const PictureParameters& p = program.parameters;
  const double x0_limit = picture_width - p.tile_width + p.picture_left;
  const double y0_limit = screen_rows - p.tile_height + p.picture_top;
  const double x_limit = p.tile_width - 1;
  const double y_limit = p.tile_height - 1;
  for (double x0 = p.picture_left; x0 <= x0_limit; x0 += p.tile_width) {
    for (double y0 = p.picture_top; y0 <= y0_limit; y0 += p.tile_height) {
      for (double x = 0; x <= x_limit; ++x) {
        for (double y = 0; y <= y_limit; ++y) {
          set_pixel(display, x0 + x, y0 + y, program.tile.at(to_int16(x), to_int16(y)));
        }
      }
    }
  }
}

// Collects strip `n`'s pixels whose map cell (one strip further right) has level `m` into the
// strip buffer, with fresh colours in the `s` entries left of each collected pixel, then stamps the
// buffer shifted by `s` into every later strip that it does not overrun.
void reshape_strip(ProgramState& program, Display& display, double y, double n, int m) {
  const PictureParameters& p = program.parameters;
  StripBuffer& buffer = program.strip_buffer;
  const int s = 2 * m;
  const double p_limit = p.tile_width - 1;

  for (double q = 0; q <= p_limit; ++q)
    buffer[to_int16(q)] = -1;

  const std::int32_t map_row = real_div(y - p.picture_top, cell_size);
  for (double pos = p_limit; pos >= 0; --pos) {
    const std::int32_t map_column = real_div(n * p.tile_width + pos, cell_size) + map_column_offset;
    if (depth_at(program.depth_map, map_column, map_row) != m) continue;
    buffer[to_int16(pos)] = get_pixel(display, n * p.tile_width + pos + p.picture_left, y);
    if (pos - s >= 0) {
      if (const ColourDraw draw = draw_colour(program); draw.has_colour) {
        buffer[to_int16(pos - s)] = draw.colour;
      }
    }
  }

  const double q_limit = picture_width / p.tile_width - 1;
  for (double q = n + 1; q <= q_limit; ++q) {
    for (double pos = 0; pos <= p_limit; ++pos) {
      const ColourIndex colour = buffer[to_int16(pos)];
      if (colour != -1 && q * p.tile_width + pos + s < picture_width) {
        set_pixel(display, q * p.tile_width + pos + p.picture_left + s, y, colour);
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

  const double y_limit = p.picture_top + last_row_offset;
  const double n_limit = picture_width / p.tile_width - 2;
  const std::int16_t m_limit = program.max_depth;
  for (double y = p.picture_top; y <= y_limit; ++y) {
    for (double n = 0; n <= n_limit; ++n) {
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
  print_inline(display, "");
  print_inline(display, marker);
  tab_to(display, static_cast<std::int16_t>(base_column + 17));
  print_inline(display, "");
  print_inline(display, marker);
  locate(display, 1, 1);
}

}  // namespace rdot
