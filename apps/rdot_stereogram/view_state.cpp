/*
 * Holds the rules of the view that need no window: what each key does to the state, and how the
 * state becomes make options, a title and help text. parse_view_options builds the first state
 * from the arguments. apply_input then changes it and returns a ViewEffect that tells the caller
 * what to do next, without drawing or saving anything itself. view_make_options and view_title
 * only read the state, and both let a pattern in use take the place of the colour set.
 */
#include "view_state.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "base/error.h"
#include "command_edge.h"
#include "option_parser.h"

namespace rdot {
namespace {

// The value one step above (up) or below a value on the grid of 1 / per_unit, from bottom to top
// steps: a value off the grid (the default depth 1/3) goes to its neighbour on it. The steps are
// divided out, not multiplied, so that 7 / 20 is the double nearest 0.35 and is recorded so.
double stepped(double value, int per_unit, int bottom, int top, bool up) {
  // With 20 steps a unit, 1/3 is 6.67 steps: up gives 7 (0.35) and down gives 6 (0.30). The 1e-6
  // absorbs rounding in the product: a value meant as step 7 that comes out as 6.9999999999 still
  // goes up to 8, where a bare floor would give 7 again and the key would seem dead.
  const double steps = value * per_unit;
  int k = up ? static_cast<int>(std::floor(steps + 1e-6)) + 1
             : static_cast<int>(std::ceil(steps - 1e-6)) - 1;
  // At either end a further step returns the end value itself.
  k = std::clamp(k, bottom, top);
  return k / static_cast<double>(per_unit);
}

// The empty entry divides the keys from the notes: view_usage stops at it, while key_help_lines
// hands out the whole list. A new key therefore belongs above it, and the array size must grow
// with the list.
constexpr std::array<std::string_view, 17> help_lines = {
    "c        cross-eyed / wall-eyed",
    "+ -      depth up / down by 0.05",
    "[ ]      eye separation down / up by 0.1 in",
    "p        next colour set",
    "t        the --pattern picture / random dots",
    "g        guides at the top, bottom, none",
    "r        the depth reveal recovers / back",
    "a        the red-cyan anaglyph / back",
    "Space    a new seed",
    "s        save rdot_stereogram-DATE-TIME.png",
    "F11      full screen (also Alt+Enter)",
    "h F1     this help / away",
    "Esc q    quit",
    "",
    "Drop a depth map on the window to open it.",
    "Saved pictures record their make arguments:",
    "rdot_stereogram make ARGS -o OUT remakes them.",
};

const char* colour_set_name(ColourSet set) {
  switch (set) {
    case ColourSet::program:
      return "rdot colours";
    case ColourSet::black_and_white:
      return "black and white";
    case ColourSet::grey:
      return "grey";
    case ColourSet::eight_colours:
      return "8 colours";
  }
  return "";
}

std::string two_places(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.2f", value);
  return buffer;
}

}  // namespace

// The sum and products wrap modulo 2^64 by design. The sequence depends on the starting seed
// alone, so the same --seed and the same presses of Space give the same pictures.
std::uint64_t next_seed(std::uint64_t seed) {
  // splitmix64's output function over the seed moved by its increment.
  std::uint64_t z = seed + 0x9E3779B97F4A7C15u;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return z ^ (z >> 31);
}

ViewEffect apply_input(ViewState& s, const ViewInput& input) {
  // Held keys repeat only for the stepping keys and Space. A toggle such as c would flicker
  // between its two states, and s would save again and again.
  if (input.repeat) {
    const bool steps = input.key == NamedKey::none && input.text.size() == 1 &&
                       std::string_view("+=-_[] ").find(input.text[0]) != std::string_view::npos;
    if (!steps) return ViewEffect::nothing;
  }
  // A notice lasts until the next fresh key press, even one that does nothing else. Repeats have
  // returned by now, so holding t does not wipe the notice its first press set.
  s.notice.clear();
  switch (input.key) {
    case NamedKey::escape:
      return ViewEffect::quit;
    case NamedKey::f1:
      s.help = !s.help;
      return ViewEffect::reshow;
    case NamedKey::f11:
    case NamedKey::alt_return:
      return ViewEffect::full_screen;
    case NamedKey::none:
      break;
  }
  // Text of several bytes, such as an accented letter in UTF-8, and empty text are ignored here.
  if (input.text.size() != 1) return ViewEffect::nothing;
  switch (input.text[0]) {
    case 'q':
    case 'Q':
      return ViewEffect::quit;
    case 'h':
    case 'H':
    case '?':
      s.help = !s.help;
      return ViewEffect::reshow;
    case 'c':
    case 'C':
      s.cross_eyed = !s.cross_eyed;
      return ViewEffect::remake;
    case '+':
    case '=':  // the + key without Shift
      // The limits are counted in steps: 1 to 20 steps of 0.05 are depths from 0.05 to 1.00.
      s.depth_fraction = stepped(s.depth_fraction, depth_steps_per_unit, 1, 20, true);
      return ViewEffect::remake;
    case '-':
    case '_':
      s.depth_fraction = stepped(s.depth_fraction, depth_steps_per_unit, 1, 20, false);
      return ViewEffect::remake;
    case '[':
      // Here 5 to 60 steps of 0.1 inch are separations from 0.5 to 6.0 inches.
      s.eye_separation_inches =
          stepped(s.eye_separation_inches, eye_separation_steps_per_inch, 5, 60, false);
      return ViewEffect::remake;
    case ']':
      s.eye_separation_inches =
          stepped(s.eye_separation_inches, eye_separation_steps_per_inch, 5, 60, true);
      return ViewEffect::remake;
    case 'p':
    case 'P':
      // The cycle relies on the four ColourSet values being numbered 0 to 3; a new set must raise
      // the 4 as well. The pattern is switched off because it would otherwise hide the new
      // colours, but its path stays so that t can bring it back.
      s.colours = static_cast<ColourSet>((static_cast<int>(s.colours) + 1) % 4);
      s.use_pattern = false;
      return ViewEffect::remake;
    case 't':
    case 'T':
      // The picture has not changed, so showing the notice needs no remake.
      if (!s.pattern_path) {
        s.notice = "no pattern: start with --pattern FILE";
        return ViewEffect::reshow;
      }
      s.use_pattern = !s.use_pattern;
      return ViewEffect::remake;
    case 'g':
    case 'G':
      s.guides = s.guides == GuideOption::top      ? GuideOption::bottom
                 : s.guides == GuideOption::bottom ? GuideOption::none
                                                   : GuideOption::top;
      return ViewEffect::remake;
    case 'r':
    case 'R':
      s.show_depth = !s.show_depth;
      // The two revealed views exclude each other. make_frame tests anaglyph first, so leaving it
      // set would hide the depth asked for.
      s.anaglyph = false;
      return ViewEffect::remake;
    case 'a':
    case 'A':
      s.anaglyph = !s.anaglyph;
      s.show_depth = false;
      return ViewEffect::remake;
    case ' ':
      s.seed = next_seed(s.seed);
      return ViewEffect::remake;
    case 's':
    case 'S':
      return ViewEffect::save;
    default:
      return ViewEffect::nothing;
  }
}

// Only the path is changed here; the other settings carry over to the new file. The file is not
// opened yet, so one that cannot be read shows up when the next frame is made.
void open_file(ViewState& state, std::string path) {
  state.depth_path = std::move(path);
  state.notice.clear();
}

// Translates the state into the options the make command would have, which serve both to make the
// picture and to record it in a saved PNG. Without a path the built-in map is chosen.
MakeOptions view_make_options(const ViewState& s, int width, int height) {
  MakeOptions o;
  if (s.depth_path)
    o.depth_path = *s.depth_path;
  else
    o.builtin = true;
  o.output_path.assign(1, '-');  // not = "-": GCC 12 at -O3 warns wrongly (-Wrestrict) on that
  // The size and, below, the seed are set whatever the state holds; make_stereogram_of depends on
  // that.
  o.width = width;
  o.height = height;
  o.dpi = s.dpi;
  o.eye_separation_inches = s.eye_separation_inches;
  o.depth_fraction = s.depth_fraction;
  o.cross_eyed = s.cross_eyed;
  o.seed = s.seed;
  // A pattern and a dot colouring are alternatives, so just one of them is filled in. With
  // use_pattern set but no path, the colours are used.
  if (s.use_pattern && s.pattern_path) {
    o.pattern_path = *s.pattern_path;
    o.scale_pattern = s.scale_pattern;
  } else {
    switch (s.colours) {
      case ColourSet::program:
        o.colours = DotColours::program;
        break;
      case ColourSet::black_and_white:
        o.colours = DotColours::black_and_white;
        break;
      case ColourSet::grey:
        o.colours = DotColours::grey;
        break;
      case ColourSet::eight_colours:
        o.colours = DotColours::count;
        // DotColours::count takes its number from colour_count, so the two are set together.
        o.colour_count = 8;
        break;
    }
  }
  o.guides = s.guides;
  return o;
}

// A title reads, for example, "rdot_stereogram view - built-in map - 1280x800, wall-eyed, depth
// 0.35, eyes 2.50 in, rdot colours, guides top, seed 7". The revealed view and the notice, if
// there are any, come at the end.
std::string view_title(const ViewState& s, int width, int height) {
  std::string title = "rdot_stereogram view - ";
  title += s.depth_path ? printable(*s.depth_path, Escapes::hex) : std::string("built-in map");
  title += " - " + std::to_string(width) + "x" + std::to_string(height);
  title += s.cross_eyed ? ", cross-eyed" : ", wall-eyed";
  title += ", depth " + two_places(s.depth_fraction);
  title += ", eyes " + two_places(s.eye_separation_inches) + " in";
  title += ", ";
  title += s.use_pattern && s.pattern_path ? "pattern" : colour_set_name(s.colours);
  title += s.guides == GuideOption::top      ? ", guides top"
           : s.guides == GuideOption::bottom ? ", guides bottom"
                                             : ", no guides";
  title += ", seed " + std::to_string(s.seed);
  if (s.show_depth) title += " - revealed depth";
  if (s.anaglyph) title += " - anaglyph";
  if (!s.notice.empty()) title += " - " + s.notice;
  return title;
}

std::span<const std::string_view> key_help_lines() {
  return help_lines;
}

// The handlers write into parsed through references while parse runs, so parsed must outlive that
// call. Bad values are thrown as Error with the text for the user.
ViewOptions parse_view_options(std::span<const std::string_view> args) {
  ViewOptions parsed;
  ViewState& state = parsed.state;
  OptionParser parser;
  parser
      .final_flag(
          "--help", [&] { parsed.help = true; }, "-h")
      .flag("--cross-eyed", [&] { state.cross_eyed = true; })
      .flag("--scale-pattern", [&] { state.scale_pattern = true; })
      .option("--pattern",
              [&](const OptionValue& value) {
                if (value.text.empty()) throw Error("--pattern needs a file name");
                state.pattern_path = std::string(value.text);
                // Naming a pattern also turns it on, so the first picture uses it without a press
                // of t.
                state.use_pattern = true;
              })
      .option("--seed",
              [&](const OptionValue& value) {
                const auto seed = parse_number<std::uint64_t>(value.text);
                if (!seed)
                  throw Error("--seed " + std::string(value.text) + ": not a whole number");
                state.seed = *seed;
                // Lets the caller tell a seed the user chose, even one equal to the default, from
                // none given.
                parsed.seed_given = true;
              })
      .option("--size",
              [&](const OptionValue& value) {
                // The text is split at the first x: 1280x800 gives 1280 and 800, and 800 alone
                // leaves both empty and is refused below.
                const auto x = value.text.find('x');
                const auto w = x == std::string_view::npos
                                   ? std::nullopt
                                   : parse_number<std::uint64_t>(value.text.substr(0, x));
                const auto h = x == std::string_view::npos
                                   ? std::nullopt
                                   : parse_number<std::uint64_t>(value.text.substr(x + 1));
                // The range is checked on the 64-bit values, before the casts to int, so a huge
                // number is refused instead of being cut down to one that looks valid.
                if (!w || !h || *w < 1 || *h < 1 || *w > 8192 || *h > 8192)
                  throw Error("--size " + std::string(value.text) + ": WxH, each 1 to 8192");
                parsed.width = static_cast<int>(*w);
                parsed.height = static_cast<int>(*h);
              })
      .operands([&](std::string_view file) {
        if (state.depth_path) throw Error("more than one FILE");
        state.depth_path = std::string(file);
      });
  parser.parse(args);
  return parsed;
}

std::string view_usage() {
  std::string text =
      "Usage: rdot_stereogram view [OPTIONS] [FILE]\n"
      "\n"
      "Shows the stereogram of FILE (a depth map, white is near; without FILE the depth map of\n"
      "rdot_gen's own picture) in a window, made at the window's own pixel size and made again\n"
      "on every change. FILE may be a stereogram (wall-eyed): it is then shown by the depth that\n"
      "reveal finds in it. A file that cannot be read is shown as a message in the window.\n"
      "\n"
      "Options:\n"
      "  --pattern FILE    a pattern picture to use instead of random dots (t switches)\n"
      "  --scale-pattern   the pattern scaled to the far-plane period\n"
      "  --cross-eyed      start cross-eyed (default wall-eyed)\n"
      "  --seed N          the first random seed (default: from the clock)\n"
      "  --size WxH        the window's first size (default 1280x800, less on a small screen)\n"
      "\n"
      "Keys:\n";
  for (const std::string_view line : help_lines) {
    // The key list ends at the empty entry; the notes after it are about the window and are
    // covered in the text below.
    if (line.empty()) break;
    text += "  ";
    text += line;
    text += '\n';
  }
  text +=
      "\n"
      "s writes the stereogram (also while r or a show its depth) to a new file in the current\n"
      "folder, never over one (-2, -3, ... added), with its make arguments in the PNG's\n"
      "'rdot_stereogram' text: 'rdot_stereogram make ARGS -o OUT' in the same folder makes the\n"
      "same pixels (a stereogram's revealed depth is saved beside it, as NAME-depth.png, for\n"
      "make to read). Exit status 0 on q or Escape or a closed window; 2 for bad arguments or\n"
      "when there is no display.\n";
  return text;
}

}  // namespace rdot
