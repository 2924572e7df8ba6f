// The command line of rdot_render, parsed into RenderOptions.
//
// parse_render_options is a pure function of the argument vector (without the program name): it
// touches no file and reads no clock, so it can be tested and fuzzed on its own. It returns the
// options or throws Error with the reason for rejecting the arguments. Options take their value as
// the next argument or after an equals sign (--clock 12:00:00.00, --clock=12:00:00.00), never one
// that starts with "--"; each option may be given at most once, and at least one of --png and
// --indices is required.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "display/key_queue.h"
#include "display/system.h"

namespace rdot {

struct RenderOptions {
  bool help = false;                  // --help: print the usage, nothing else is set
  bool version = false;               // --version: print the version, nothing else is set
  std::optional<ClockReading> clock;  // unset: the real local time
  std::vector<KeyPair> keys;          // without --keys: a single space (32, scan code 0x39)
  std::optional<std::string> png_path;
  std::optional<std::string> indices_path;
  int scale = 1;        // 1 to 16
  bool aspect = false;  // PNG pixels 6/5 as tall as wide
};

RenderOptions parse_render_options(std::span<const std::string_view> args);

// "HH:MM:SS.CC", two digits each: hours 0-23, minutes and seconds 0-59, hundredths 0-99.
std::optional<ClockReading> parse_clock(std::string_view text);

// The version from the build ("0.1.0"), printed by --version.
std::string_view render_version();

// The usage text printed by --help, several lines ending in a line break.
std::string_view render_usage();

}  // namespace rdot
