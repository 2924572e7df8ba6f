#include "make_command.h"

#include <cstdio>

namespace rdot {

int run_make(std::span<const std::string_view> /*args*/) {
  std::fprintf(stderr, "rdot_stereogram: make: not yet available\n");
  return 2;
}

}  // namespace rdot
