// The command line of "rdot_stereogram make", parsed into MakeOptions.
//
// parse_make_options is a pure function of the arguments after "make": it touches no file and
// reads no clock, so it can be tested and fuzzed on its own. Options take their value as the next
// argument or after an equals sign; each may be given at most once. Exactly one depth source is
// required (a DEPTH file, --text or --builtin) and -o. Contradictory combinations are refused:
// every refusal throws Error.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/depth_render.h"

namespace rdot {

enum class DotColours { program, black_and_white, grey, count };
enum class GuideOption { top, bottom, none };
// gif to webm: animations (png with more than one frame is APNG).
enum class OutputFormat { by_extension, png, pam, ppm, gif, webp, mp4, mkv, webm };

// Largest pattern or texture, in pixels, that make accepts (8192 x 8192): they are held whole.
// Checked before anything of that size is allocated.
inline constexpr std::int64_t max_picture_pixels = std::int64_t{1} << 26;
// Largest depth map and picture (65536 x 65536), and their longest side: they are made a band at
// a time, so only their rows in flight are held.
inline constexpr std::int64_t max_depth_pixels = std::int64_t{1} << 32;
inline constexpr std::int64_t max_depth_side = std::int64_t{1} << 26;

struct MakeOptions {
  bool help = false;                      // --help: print the usage, nothing else is set
  std::optional<std::string> depth_path;  // DEPTH, "-" for standard input
  // Further DEPTH files: the frames of an animation after the first.
  std::vector<std::string> more_depth_paths;
  // Animations: --frames DIR (numbered PNGs instead of -o), --fps N (unset: the input's, else
  // 12), --quality Q (videos, 0 to 100; unset: near-lossless), --coherence none (dots made
  // afresh each frame).
  std::optional<std::string> frames_dir;
  std::optional<double> fps;
  std::optional<int> quality;
  bool coherent = true;
  // --turntable N: N frames of a 3D model DEPTH turning once about Y, fitted once by its
  // bounding sphere (0: a still, or the frames the inputs give).
  int turntable = 0;
  std::optional<std::string> text;  // --text WORD
  bool builtin = false;             // --builtin
  std::string output_path;          // -o FILE, "-" for standard output
  OutputFormat format = OutputFormat::by_extension;
  std::optional<int> width, height;  // --size WxH
  double dpi = 100;
  double eye_separation_inches = 2.5;
  double depth_fraction = 1.0 / 3;
  // --planes NEAR,FAR: the near and far planes' separations in pixels, which set the two above
  // (eye separation 2 FAR pixels, depth 2 (FAR - NEAR) / (2 FAR - NEAR)).
  std::optional<std::pair<int, int>> planes;
  bool cross_eyed = false;
  bool invert = false;
  std::optional<std::uint64_t> seed;  // unset: from the clock
  DotColours colours = DotColours::program;
  int colour_count = 0;  // --colours N
  std::optional<std::string> pattern_path;
  bool scale_pattern = false;  // --scale-pattern
  int magnify_pattern = 1;     // --magnify-pattern N: each pattern pixel N x N
  int pattern_right = 0;       // --pattern-shift X,Y: the pattern moved X right, Y down
  int pattern_down = 0;
  int fill_shift = 0;  // --y-fill-shift N: refilled pixels see the pattern moved N rows down
  // --texture FILE: a mapped texture, the picture's size; --background: its colour left out of
  // the blends (0xRRGGBB; unset: the colour of most of its corners).
  std::optional<std::string> texture_path;
  std::optional<std::uint32_t> background;
  GuideOption guides = GuideOption::top;
  int guide_size = 0;  // --guide-size N: the guide squares' side in pixels; 0: 0.2 in at --dpi
  bool hidden_surface = true;
  int oversample = 1;
  int smoothing = 0;
  bool tileable = false;
  bool mask = false;
  int x_begin = 0;              // --x-begin N: column where colouring starts, spreading outwards
  bool x_begin_centre = false;  // --x-begin centre: the middle column
  int max_value = 255;          // --maxval N: the samples' range in PAM and PPM output
  int threads = 0;              // 0: every core
  // How a 3D model given as DEPTH is seen: --rotate, --perspective, --margin and --depth-range
  // (the size and threads are make's), and each of them given, name and value, in order.
  DepthView model_view;
  std::vector<std::pair<std::string, std::string>> model_view_given;
  bool verbose = false;
};

MakeOptions parse_make_options(std::span<const std::string_view> args);

// The arguments that shape the picture, as a make command line that makes it again (without -o,
// --threads, --verbose): what the PNG's text chunk records.
std::string picture_arguments(const MakeOptions& options, std::uint64_t seed);

// The recorded line split back into its words, the inverse of picture_arguments, as a shell
// splits it: spaces separate, '...' quotes, and a backslash outside quotes escapes one character.
std::vector<std::string> split_picture_arguments(std::string_view line);

// The usage text printed by --help.
std::string_view make_usage();

// A length in inches from "2.5in", "64mm", "6.4cm" or a bare number of inches.
std::optional<double> parse_length_inches(std::string_view text);

// The threads to use: asked when above 0, else one per core.
int thread_count(int asked);

}  // namespace rdot
