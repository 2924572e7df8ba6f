// rdot_gen: the random-dot stereogram program in an SDL2 window. It takes no command line.
#include <cstdio>
#include <cstring>
#include <memory>

#include "display/graphics_screen.h"
#include "platform/posix_support.h"
#include "platform/sdl_host.h"
#include "process/run.h"

int main(int /*argc*/, char** /*argv*/) {
  // The guard outlives both doors, so signals and the terminal are put back after the window
  // closes.
  rdot::posix::RunGuard guard;
  rdot::posix::PosixSystem system;
  rdot::SdlHostOptions options;
  options.end_requested = &rdot::posix::RunGuard::end_requested;  // SIGTERM and SIGHUP end the run
  rdot::SdlHost screen(options);
  auto display = std::make_unique<rdot::Display>(screen, system);
  rdot::run_program(*display, {rdot::posix::no87_from_environment()});
  // Redirected output that failed ended the run (or lost the last of it): the user is told why,
  // while SIGPIPE is still ignored, in case standard error is that same broken pipe.
  if (const int error = system.output_error(); error != 0 && system.output_redirected()) {
    std::fprintf(stderr, "rdot_gen: cannot write standard output: %s\n", std::strerror(error));
  }
  return 0;  // every outcome of a run, a fatal error report included, ends with status 0
}
