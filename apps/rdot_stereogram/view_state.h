// The state of "rdot_stereogram view" and what its keys do to it, with no window in sight.
//
// ViewState holds the settings the window shows (the file, geometry, colours, guides, seed) and
// what is laid over them (the revealed depth, the anaglyph, the help). apply_input turns one key
// the window reported into a change of that state and says what the window has to do about it:
// make the stereogram again, only show it again (an overlay came or went), save it, go full
// screen or quit. view_make_options gives the make command line of the picture at a window size,
// so that a saved picture records arguments that make turns into the same pixels.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "make_options.h"

namespace rdot {

// The keys the window reports that have no text of their own (or where the text is not enough).
enum class NamedKey { none, escape, f1, f11, alt_return };

// One key as the window reports it: the text it typed (layout-independent: "+" however it was
// typed, keypad included), or a named key.
struct ViewInput {
  std::string text;
  NamedKey key = NamedKey::none;
  // A held key's repeat: only the stepping keys (+ - [ ] Space) act on it; a held s, c or F11
  // acts once.
  bool repeat = false;
};

// What the window does after a key.
enum class ViewEffect {
  nothing,
  remake,       // the stereogram changed: make it again, and show it
  reshow,       // only what lies over it changed: show it again
  save,         // write the stereogram shown to a new file
  full_screen,  // switch between full screen and a window
  quit,         // end, exit status 0
};

// The colour sets p steps through, in this order.
enum class ColourSet { program, black_and_white, grey, eight_colours };

struct ViewState {
  std::optional<std::string> depth_path;    // unset: the program's own depth map
  std::optional<std::string> pattern_path;  // --pattern: t switches to it and back
  bool scale_pattern = false;
  bool use_pattern = false;
  bool cross_eyed = false;
  double depth_fraction = 1.0 / 3;
  double eye_separation_inches = 2.5;
  double dpi = 100;
  ColourSet colours = ColourSet::program;
  GuideOption guides = GuideOption::top;
  std::uint64_t seed = 0;
  bool show_depth = false;  // r: the depth that reveal recovers from the stereogram
  bool anaglyph = false;    // a: the red/cyan anaglyph of it
  bool help = false;        // h, F1: the list of keys over the picture
  // A line about the last key that could not do its work (t without --pattern), shown in the
  // title until the next key.
  std::string notice;
};

// Depth fractions step by 0.05 from 0.05 to 1; eye separations by 0.1 in from 0.5 to 6 in.
inline constexpr int depth_steps_per_unit = 20;
inline constexpr int eye_separation_steps_per_inch = 10;

// The next seed after a Space: a fixed mix of the current one, so a run is repeatable.
std::uint64_t next_seed(std::uint64_t seed);

// Applies one key. Keys that mean nothing leave the state as it was and return nothing.
ViewEffect apply_input(ViewState& state, const ViewInput& input);

// A file dropped on the window becomes the one shown.
void open_file(ViewState& state, std::string path);

// The make arguments of the stereogram at width x height (no -o): parse_make_options of
// split_picture_arguments(picture_arguments(result, seed)) gives them back.
MakeOptions view_make_options(const ViewState& state, int width, int height);

// The window's title: the file and the settings in a few words.
std::string view_title(const ViewState& state, int width, int height);

// The lines of the help overlay (the same list as --help's keys).
std::span<const std::string_view> key_help_lines();

// The command line of view, parsed: the state to start in and the window's size asked for.
struct ViewOptions {
  ViewState state;
  bool help = false;                 // --help: nothing else matters
  std::optional<int> width, height;  // --size WxH: the window's first size, in window pixels
  bool seed_given = false;           // --seed N: else the clock's
};
// Throws Error for arguments it refuses.
ViewOptions parse_view_options(std::span<const std::string_view> args);

// The usage text of view: options and keys.
std::string view_usage();

}  // namespace rdot
