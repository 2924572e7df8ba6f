// rdot_stereogram_view: the window of "rdot_stereogram view", a program of its own so that
// rdot_stereogram's other commands start without loading SDL.
#include <string_view>
#include <vector>

#include "view_command.h"

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return rdot::run_view(args);
}
