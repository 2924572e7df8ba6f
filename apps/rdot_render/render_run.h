// One headless run of the program for rdot_render, and the files it writes.
//
// render_picture checks that every requested output can be written, runs the program on the given
// headless screen and memory system with the options' keys already typed, and writes the screen
// where the run stopped. Files appear whole or not at all: each is written to a temporary file
// beside its target and renamed into place, and nothing is written unless the run ended without a
// fatal error.
#pragma once

#include "platform/headless_host.h"
#include "render_options.h"

namespace rdot {

// Returns 0 when every requested file was written, or 1 when the program met a fatal error (its
// report is in the system's output) and nothing was written. Throws Error when a file cannot be
// written, std::bad_alloc when memory runs out; no file is left behind then.
// REQUIRES: options came from parse_render_options and help is false.
int render_picture(const RenderOptions& options, HeadlessHost& host);

}  // namespace rdot
