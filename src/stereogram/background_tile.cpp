#include "stereogram/background_tile.h"

#include "display/system.h"
#include "numeric/conversions.h"
#include "numeric/random_source.h"
#include "stereogram/program_flow.h"

namespace rdot {

void seed_from_clock(ProgramState& program, Display& display) {
  const ClockReading now = display.system->local_time();
  seed_random(program.random,
              time_of_day_seconds(now.hours, now.minutes, now.seconds, now.hundredths));
}

ColourDraw draw_colour(ProgramState& program) {
  const PictureParameters& p = program.parameters;
  const double r = next_random(program.random);
  // 3 x r + 0.3f is a multiple of 2^-25 below 4: exact in double.
  const std::int16_t index = to_int16(floor_real(p.random_scale * r + p.random_bias));
  if (index < 0 || index >= static_cast<int>(colour_table.size())) return {index, false, 0};
  return {index, true, colour_table[index]};
}

void generate_tile(ProgramState& program, Display& display) {
  // The parameters are whole numbers well inside 16 bits: integer counters give the same points.
  const int x_limit = to_int16(program.parameters.tile_width) - 1;
  const int y_limit = to_int16(program.parameters.tile_height) - 1;
  for (int x = 0; x <= x_limit; ++x) {
    for (int y = 0; y <= y_limit; ++y) {
      if (const ColourDraw draw = draw_colour(program); draw.has_colour) {
        program.tile.at(x, y) = draw.colour;
      }
      // The preview stands at (20, 70) whatever the picture's position.
      set_pixel(display, x + 20, y + 70, program.tile.at(x, y));
    }
  }
}

}  // namespace rdot
