#include "reveal_command.h"

#include <cstdio>

namespace rdot {

int run_reveal(std::span<const std::string_view> /*args*/) {
  std::fprintf(stderr, "rdot_stereogram: reveal: not yet available\n");
  return 2;
}

}  // namespace rdot
