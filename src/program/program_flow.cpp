/*
 * Drives one run, handing parts of a single ProgramState from stage to stage. The random state is
 * seeded once and then serves both the tile trials and the stereogram. Whatever program.tile holds
 * when the user presses space is what the stereogram is built from.
 */
#include "program/program_flow.h"

#include <utility>

#include "display/system.h"
#include "display/text_and_keyboard.h"
#include "numeric/conversions.h"

namespace rdot {

void seed_from_clock(RandomState& random, Display& display) {
  const ClockReading now = display.system->local_time();
  seed_random(random, time_of_day_seconds(now.hours, now.minutes, now.seconds, now.hundredths));
}

void wait_for_key(Display& display, std::string& key) {
  present_screen(display);
  for (;;) {
    std::string typed = poll_key(display);
    if (!typed.empty()) {
      key = std::move(typed);
      return;
    }
    wait_for_input(display);
  }
}

namespace {

void print_heading(Display& display) {
  set_text_colour(display, 15);
  print_line(display, " Generator of random background ");
  print_line(display, "--------------------------------");
  print_line(display, "");
  set_text_colour(display, 10);
  print_line(display, "    If background is good, press SPACE,");
  print_line(display, "    else press any other key.");
}

}  // namespace

void run_program_flow(ProgramState& program, Display& display) {
  seed_from_clock(program.random, display);
  program.parameters = settled_parameters();
  clear_screen(display);
  // Reshaping a strip in any mode but 7 raises an illegal function call.
  set_screen_mode(display, 7);

  do {
    clear_screen(display);
    print_heading(display);
    generate_tile(program.parameters, program.random, program.tile, display);
    // Overwrites the last key before the test below, so a space left from earlier cannot end the
    // trials.
    wait_for_key(display, program.last_key);
  } while (!strings_equal(program.last_key, " "));

  load_depth_map(program.number_list, program.depth_map, program.max_depth);
  // Needs max_depth from the load above: at 0 it only clears the screen and lays the tile.
  build_stereogram(program.parameters, program.tile, program.depth_map, program.max_depth,
                   program.strip_buffer, program.random, display);
  show_markers(program.parameters, display);
  wait_for_key(display, program.last_key);

  set_screen_mode(display, 0);
  clear_screen(display);
}

}  // namespace rdot
