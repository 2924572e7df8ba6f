// The program's driver: the one straight sequence from seeding to the switch back to text mode.
// It owns the program state and hands each stage the parts it uses.
#pragma once

#include <optional>
#include <string>

#include "base/run_error.h"
#include "display/graphics_screen.h"
#include "numeric/random_source.h"
#include "stereogram/program_state.h"

namespace rdot {

// Seeds the random source from the system's local time of day. The first step of the run.
void seed_from_clock(RandomState& random, Display& display);

// Waits for a key: presents the screen, then polls until poll_key returns a non-empty key string,
// which it stores in `key`. Returns the end of the run instead, leaving `key` as it was, when the
// screen backend asks for it or has no more input to give while it waits.
[[nodiscard]] std::optional<RunEnd> wait_for_key(Display& display, std::string& key);

// Runs the whole sequence: seed, parameters, clear, mode 7, tile trials until a space, depth map,
// stereogram, markers, a final key, mode 0 and a last clear. Returns the end of the run when a key
// wait ended it there (the common end of a scripted run: a return costs less than unwinding), and
// nothing when the sequence ran to its last step. Ends elsewhere raise RunEnd.
[[nodiscard]] std::optional<RunEnd> run_program_flow(ProgramState& program, Display& display);

}  // namespace rdot
