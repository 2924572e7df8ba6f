// One run of the program, from start-up to the end, around the driver.
//
// The run applies the start-up conventions (the NO87 text), builds the program state, runs the
// driver on the display it is given, and ends the run in one place: a numbered error is reported
// here with the fatal error report, and an early end (end of redirected input, redirected output
// that failed, closed window, SIGTERM or SIGHUP, a headless stop) is taken as a normal end. The
// screen backend and the system are left as they were found; restoring the terminal and signal
// handling is the platform's business around this call.
#pragma once

#include <optional>
#include <string>

#include "base/run_error.h"
#include "display/graphics_screen.h"
#include "display/system.h"

namespace rdot {

struct RunOptions {
  // The value of NO87 when it is set (without the name and the equals sign); unset when absent.
  std::optional<std::string> no87;
};

enum class RunOutcome {
  normal_end,   // the driver ran to its last step
  early_end,    // RunEnd: see end_reason
  fatal_error,  // a RunError was reported
};

struct RunResult {
  RunOutcome outcome = RunOutcome::normal_end;
  EndReason end_reason = EndReason::end_requested;  // meaningful for early_end only
  std::optional<RunError> error;                    // set for fatal_error
};

// Runs the program on the display, which the caller builds fresh (its screen backend, its system
// and the start-up text screen); keys already in its queue count as typed ahead. After the run the
// display's frame buffer still holds the last graphics screen, so a caller can read the picture.
// The program's exit status is 0 for every outcome.
RunResult run_program(Display& display, const RunOptions& options);

// Writes the fatal error report for the error to the system's standard output, with the key prompt
// when neither standard stream is redirected.
void fatal_error_report(System& system, const RunError& error);

}  // namespace rdot
