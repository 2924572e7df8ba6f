// The program's driver and its program-wide state.
//
// ProgramState holds everything the program keeps for a run: the six picture parameters, Tile,
// DepthMap with max_depth, StripBuffer, the random source, the number list and the last key
// string. All of it starts out zero (the random source and number list at their start positions)
// and lives for the whole run. run_program_flow is the one straight sequence from seeding to the
// switch back to text mode.
#pragma once

#include <cstdint>
#include <string>

#include "display/graphics_screen.h"
#include "numeric/number_list.h"
#include "numeric/random_source.h"
#include "stereogram/background_tile.h"
#include "stereogram/depth_map.h"
#include "stereogram/stereogram_builder.h"

namespace rdot {

// Reals hold single-precision values, carried in double.
struct PictureParameters {
  double tile_width = 0;    // tile width in pixels; also the strip period
  double tile_height = 0;   // tile height in pixels
  double picture_left = 0;  // x of the stereogram's left edge
  double picture_top = 0;   // y of the stereogram's top edge
  std::int16_t random_scale = 0;
  double random_bias = 0;
};

// The values the driver sets at start.
PictureParameters settled_parameters();

struct ProgramState {
  ProgramState() : number_list(built_in_depth_lines()) {}
  explicit ProgramState(NumberList list) : number_list(list) {}

  PictureParameters parameters;
  Tile tile;
  DepthMap depth_map;
  std::int16_t max_depth = 0;
  StripBuffer strip_buffer{};
  RandomState random;
  NumberList number_list;
  std::string last_key;
};

// Waits for a key: presents the screen, then polls until poll_key returns a non-empty key string.
std::string wait_for_key(Display& display);

// Runs the whole sequence: seed, parameters, clear, mode 7, tile trials until a space, depth map,
// stereogram, markers, a final key, mode 0 and a last clear.
void run_program_flow(ProgramState& program, Display& display);

}  // namespace rdot
