// Everything the program keeps for a run: the six picture parameters, Tile, DepthMap with
// max_depth, StripBuffer, the random source, the number list and the last key string. All of it
// starts out zero (the random source and number list at their start positions) and lives for the
// whole run. The driver owns it and hands each stage only the parts that stage uses.
#pragma once

#include <cstdint>
#include <string>

#include "numeric/number_list.h"
#include "numeric/random_source.h"
#include "program/background_tile.h"
#include "program/depth_map.h"
#include "program/picture_parameters.h"
#include "program/stereogram_builder.h"

namespace rdot {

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

}  // namespace rdot
