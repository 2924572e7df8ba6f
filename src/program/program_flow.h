// The program's driver: the one straight sequence from seeding to the switch back to text mode.
// It owns the program state and hands each stage the parts it uses.
#pragma once

#include <string>

#include "base/run_error.h"
#include "display/graphics_screen.h"
#include "numeric/random_source.h"
#include "program/program_state.h"

namespace rdot {

// Seeds the random source from the system's local time of day. The first step of the run.
void seed_from_clock(RandomState& random, Display& display);

// Waits for a key: presents the screen, then polls until poll_key returns a non-empty key string,
// which it stores in `key`. Raises RunEnd, leaving `key` as it was, when the screen backend asks
// for the end of the run or has no more input to give while it waits.
void wait_for_key(Display& display, std::string& key);

// Runs the whole sequence: seed, parameters, clear, mode 7, tile trials until a space, depth map,
// stereogram, markers, a final key, mode 0 and a last clear. An early end raises RunEnd.
void run_program_flow(ProgramState& program, Display& display);

}  // namespace rdot
