/*
 * Reads the command line of make into a MakeOptions, and writes one back as a line that can be
 * read again. add_make_options pairs each option with a handler that checks its value and stores
 * it; parse_make_options runs the parser over the arguments, and check_combination then judges the
 * options together, since they may come in any order. picture_arguments spells out the options
 * that shape a picture, and split_picture_arguments undoes its quoting to give the separate words.
 * An option that changes the picture therefore needs its place in the handlers, in
 * picture_arguments and in the usage text.
 */
#include "make_options.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <thread>
#include <vector>

#include "base/error.h"
#include "model_options.h"
#include "option_parser.h"

namespace rdot {
namespace {

std::string shortest(double value) {
  char buffer[32];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return error == std::errc() ? std::string(buffer, end) : std::to_string(value);
}

// A colour as #rrggbb or r,g,b (each 0 to 255), as 0xRRGGBB.
std::optional<std::uint32_t> parse_colour(std::string_view text) {
  // Only the full form of six digits is taken here: #ff8000 gives 0xff8000. Anything else goes on
  // to the comma form and fails there if it has no commas.
  if (text.size() == 7 && text[0] == '#') {
    std::uint32_t value = 0;
    for (const char c : text.substr(1)) {
      // Digits count in either case; -1 marks any other character and refuses the whole colour.
      const int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
      if (digit < 0) return std::nullopt;
      value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    return value;
  }
  // Each part is moved up by eight bits as the next comes in: 255,128,0 goes through 255 and 65408
  // to 16744448, which is 0xff8000.
  std::uint32_t value = 0;
  for (int i = 0; i < 3; ++i) {
    // The last part is all the text that remains, so for 1,2,3,4 the third part is "3,4" and not a
    // silently shortened 3.
    const std::size_t comma = i < 2 ? text.find(',') : text.size();
    if (comma == std::string_view::npos) return std::nullopt;
    const auto part = parse_number<int>(text.substr(0, comma));
    if (!part || *part < 0 || *part > 255) return std::nullopt;
    value = value << 8 | static_cast<std::uint32_t>(*part);
    // For the last part comma + 1 is one past the end; the minimum keeps remove_prefix within the
    // text.
    text.remove_prefix(std::min(text.size(), comma + 1));
  }
  return value;
}

// Two whole numbers joined by separator, such as 10,-4.
std::optional<std::pair<int, int>> parse_pair(std::string_view text, char separator) {
  // Splits at the first separator only. Signs and ranges are left to the callers, which need
  // different ones.
  const std::size_t at = text.find(separator);
  if (at == std::string_view::npos) return std::nullopt;
  const auto first = parse_number<int>(text.substr(0, at));
  const auto second = parse_number<int>(text.substr(at + 1));
  if (!first || !second) return std::nullopt;
  return std::pair{*first, *second};
}

// The pair with a lower-case x between, such as 1280x800, and both sides at least 1. The upper
// limits are tested by the --size handler, which can then name the one that was passed.
std::optional<std::pair<int, int>> parse_size(std::string_view text) {
  const auto size = parse_pair(text, 'x');
  if (!size || size->first < 1 || size->second < 1) return std::nullopt;
  return size;
}

// What follows the path's last dot, in lower case ("" without a dot).
std::string lower_case_extension(const std::string& path) {
  // Searches the whole path, not only its last part: a.b/out gives "b/out", which matches none of
  // the known extensions.
  const std::size_t dot = path.find_last_of('.');
  std::string extension = dot == std::string::npos ? "" : path.substr(dot + 1);
  // Changes ASCII letters only, so the result is the same in every locale: PNG becomes png.
  for (char& c : extension)
    c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return extension;
}

// One of the words an option takes, as what it stands for; refused with reason otherwise.
template <typename Meaning>
Meaning one_of(const OptionValue& value,
               std::initializer_list<std::pair<std::string_view, Meaning>> words,
               std::string_view reason) {
  // The match is exact and case matters. Several words may stand for one meaning, as grey and gray
  // do.
  for (const auto& [word, meaning] : words) {
    if (value.text == word) return meaning;
  }
  // This call has to throw, since the function has no value to return after it.
  value.refuse(reason);
}

// The file of -o, --pattern or --texture.
std::string file_name(const OptionValue& value) {
  // Only an empty name is refused. The name "-" passes and stands for a standard stream, so
  // check_combination looks at it again.
  if (value.text.empty()) throw Error(std::string(value.name) + " needs a file name");
  return std::string(value.text);
}

// The options of make, each with what it sets.
void add_make_options(OptionParser& parser, MakeOptions& o) {
  using Value = const OptionValue&;
  // The handlers capture o by reference, so it must outlive every use of the parser. Each one
  // judges its own value; anything that depends on a second option waits for check_combination.
  parser
      .final_flag(
          "--help", [&o] { o.help = true; }, "-h")
      // The depth map.
      .flag("--builtin", [&o] { o.builtin = true; })
      .option("--text",
              [&o](Value value) {
                // The length is counted in bytes, which equals characters because the loop below
                // admits ASCII only.
                if (value.text.empty() || value.text.size() > 64)
                  value.refuse("1 to 64 characters");
                for (const char c : value.text) {
                  // Bytes from 128 up are refused whether char is signed or not: they are either
                  // negative, and so under 32, or over 126.
                  if (c < 32 || c > 126) value.refuse("printable ASCII characters only");
                }
                o.text = std::string(value.text);
              })
      .flag("--invert", [&o] { o.invert = true; })
      .option("--smoothing", [&o](Value value) { o.smoothing = value.whole_number(0, 64); })
      // The output.
      .option(
          "-o", [&o](Value value) { o.output_path = file_name(value); }, "--output")
      .option("--format",
              [&o](Value value) {
                // A format named here wins over the output's extension. Without it the field stays
                // at by_extension and check_combination examines the name.
                o.format = one_of<OutputFormat>(value,
                                                {{"png", OutputFormat::png},
                                                 {"pam", OutputFormat::pam},
                                                 {"ppm", OutputFormat::ppm},
                                                 {"gif", OutputFormat::gif},
                                                 {"webp", OutputFormat::webp},
                                                 {"mp4", OutputFormat::mp4},
                                                 {"mkv", OutputFormat::mkv},
                                                 {"webm", OutputFormat::webm}},
                                                "png, pam, ppm, gif, webp, mp4, mkv or webm");
              })
      .option("--size",
              [&o](Value value) {
                const auto size = parse_size(value.text);
                if (!size) value.refuse("WIDTHxHEIGHT, each at least 1");
                // Multiplied in 64 bits, since two valid ints such as 65536 x 65536 already exceed
                // a 32-bit product.
                if (static_cast<std::int64_t>(size->first) * size->second > max_depth_pixels) {
                  value.refuse("more than " + std::to_string(max_depth_pixels) + " pixels");
                }
                // A limit of its own, as a very long thin picture can stay within the pixel count:
                // 100000000 x 1 passes the test above and stops here.
                if (size->first > max_depth_side || size->second > max_depth_side) {
                  value.refuse("a side over " + std::to_string(max_depth_side) + " pixels");
                }
                // Width and height are set only here and always together. depth_frame_of and
                // picture_arguments test the width alone and then read both.
                o.width = size->first;
                o.height = size->second;
              })
      .option("--maxval", [&o](Value value) { o.max_value = value.whole_number(1, 65535); })
      .flag("--mask", [&o] { o.mask = true; })
      // The geometry.
      .option("--dpi",
              [&o](Value value) {
                const auto dpi = parse_number<double>(value.text);
                if (!dpi || *dpi < 1 || *dpi > 10000) value.refuse("a number from 1 to 10000");
                o.dpi = *dpi;
              })
      .option("--eye-separation",
              [&o](Value value) {
                // The length is stored in inches whatever unit was typed, so later code needs no
                // units.
                const auto inches = parse_length_inches(value.text);
                if (!inches || *inches <= 0 || *inches > 20)
                  value.refuse("a length such as 2.5in or 64mm (at most 20in)");
                o.eye_separation_inches = *inches;
              })
      .option("--depth",
              [&o](Value value) {
                const auto depth = parse_number<double>(value.text);
                // Writing the test as a negation also refuses NaN, for which every comparison is
                // false.
                if (!depth || !(*depth > 0) || *depth > 1)
                  value.refuse("a fraction above 0, at most 1");
                o.depth_fraction = *depth;
              })
      .option("--planes",
              [&o](Value value) {
                const auto planes = parse_pair(value.text, ',');
                // FAR must be strictly above NEAR, which keeps the depth derived from them above
                // zero and its divisor positive.
                if (!planes || planes->first < 0 || planes->second <= planes->first ||
                    planes->second < 2 || planes->second > 8192) {
                  value.refuse("NEAR,FAR in pixels with 0 <= NEAR < FAR, 2 <= FAR <= 8192");
                }
                // Only stored for now: turning pixels into inches needs the resolution, and --dpi
                // may still follow on the command line.
                o.planes = planes;
              })
      .flag("--cross-eyed", [&o] { o.cross_eyed = true; })
      .flag("--no-hidden-surface", [&o] { o.hidden_surface = false; })
      .flag("--tileable", [&o] { o.tileable = true; })
      .option("--oversample", [&o](Value value) { o.oversample = value.whole_number(1, 16); })
      .option("--x-begin",
              [&o](Value value) {
                // The column itself is worked out in check_geometry, once the width of the picture
                // is known.
                if (value.text == "centre" || value.text == "center") {
                  o.x_begin_centre = true;
                  return;
                }
                const auto n = parse_number<int>(value.text);
                // A first bound on the number alone; check_geometry later refuses a column outside
                // the actual picture.
                if (!n || *n < 0 || *n >= 8192) value.refuse("centre or a column from 0 to 8191");
                o.x_begin = *n;
              })
      // The colours.
      .option("--colours",
              [&o](Value value) {
                // A number within range is taken as a count of colours. One outside it, such as
                // 300, falls through to the word list, whose refusal names both the words and the
                // range.
                if (const auto n = parse_number<int>(value.text); n && *n >= 2 && *n <= 254) {
                  o.colours = DotColours::count;
                  o.colour_count = *n;
                  return;
                }
                o.colours =
                    one_of<DotColours>(value,
                                       {{"rdot", DotColours::program},
                                        {"bw", DotColours::black_and_white},
                                        {"grey", DotColours::grey},
                                        {"gray", DotColours::grey}},
                                       "rdot, bw, grey or a number of colours from 2 to 254");
              })
      .option("--pattern", [&o](Value value) { o.pattern_path = file_name(value); })
      .flag("--scale-pattern", [&o] { o.scale_pattern = true; })
      .option("--pattern-shift",
              [&o](Value value) {
                const auto shift = parse_pair(value.text, ',');
                // The two offsets may be negative: the first moves the pattern right, the second
                // down, and minus signs turn them round.
                if (!shift || std::abs(shift->first) > 65536 || std::abs(shift->second) > 65536) {
                  value.refuse("X,Y in pixels, such as 10,-4 (each at most 65536 either way)");
                }
                o.pattern_right = shift->first;
                o.pattern_down = shift->second;
              })
      .option("--magnify-pattern",
              [&o](Value value) { o.magnify_pattern = value.whole_number(1, 64); })
      .option("--y-fill-shift",
              [&o](Value value) {
                const auto n = parse_number<int>(value.text);
                if (!n || std::abs(*n) > 65536)
                  value.refuse("a whole number of pixels, at most 65536 either way");
                // Kept apart from --pattern-shift, because it is passed to the engine in the
                // colour choice while the shift is applied to the pattern itself.
                o.fill_shift = *n;
              })
      .option("--texture", [&o](Value value) { o.texture_path = file_name(value); })
      .option("--background",
              [&o](Value value) {
                const auto colour = parse_colour(value.text);
                if (!colour) value.refuse("a colour as #rrggbb or r,g,b (each 0 to 255)");
                // Stored only when given; without it load_colours derives the background from the
                // texture's corners.
                o.background = *colour;
              })
      .option("--seed",
              [&o](Value value) {
                // Parsed as unsigned 64 bits, so the whole range named in the refusal can be used.
                const auto seed = parse_number<std::uint64_t>(value.text);
                if (!seed) value.refuse("a whole number from 0 to 18446744073709551615");
                o.seed = *seed;
              })
      .option("--guides",
              [&o](Value value) {
                o.guides = one_of<GuideOption>(value,
                                               {{"top", GuideOption::top},
                                                {"bottom", GuideOption::bottom},
                                                {"none", GuideOption::none}},
                                               "top, bottom or none");
              })
      .option("--guide-size", [&o](Value value) { o.guide_size = value.whole_number(1, 1024); })
      // The run.
      .option("--threads", [&o](Value value) { o.threads = value.whole_number(1, 1024); })
      .flag("--verbose", [&o] { o.verbose = true; })
      // Animations.
      .option("--frames",
              [&o](Value value) {
                // An empty name gets its own message here, as file_name speaks of a file.
                if (value.text.empty()) throw Error("--frames needs a directory name");
                o.frames_dir = std::string(value.text);
              })
      .option("--fps",
              [&o](Value value) {
                const auto fps = parse_number<double>(value.text);
                if (!fps || *fps < 0.01 || *fps > 1000)
                  value.refuse("0.01 to 1000 frames a second");
                o.fps = *fps;
              })
      .option("--quality",
              [&o](Value value) {
                const auto quality = parse_number<int>(value.text);
                if (!quality || *quality < 0 || *quality > 100) value.refuse("0 to 100");
                // check_combination later refuses this for output that is not video, which cannot
                // be told until the format and name are known.
                o.quality = *quality;
              })
      .option("--turntable",
              [&o](Value value) {
                const auto n = parse_number<int>(value.text);
                // Fewer than 2 frames would be no animation. The value 0 cannot be typed, so it is
                // free to mean that no turntable was asked for.
                if (!n || *n < 2 || *n > 3600) value.refuse("a number of frames from 2 to 3600");
                o.turntable = *n;
              })
      .option("--coherence",
              [&o](Value value) {
                o.coherent = one_of<bool>(value, {{"dots", true}, {"none", false}}, "dots or none");
              })
      // DEPTH, and the further frames of an animation.
      .operands([&o](std::string_view depth) {
        // The first operand becomes the main depth map and later ones are collected in order as
        // further frames. Standard input can be read only once, so "-" is refused beside any other
        // operand, whichever of them comes first.
        if (!o.depth_path) {
          o.depth_path = std::string(depth);
        } else if (depth == "-" || *o.depth_path == "-") {
          throw Error("standard input can only be the one DEPTH");
        } else {
          o.more_depth_paths.emplace_back(depth);
        }
      });
  // A 3D model as the depth map: how it is seen, each option kept as given for the record.
  add_model_view_options(parser, o.model_view, [&o](std::string_view name, std::string_view value) {
    // Name and value are kept as typed: picture_arguments repeats them, and DepthInput uses them
    // to refuse these options when the map is not a model.
    o.model_view_given.emplace_back(name, value);
  });
}

// What the options say together, once all are read: one depth source and an output, no
// contradictions; sets the geometry that --planes gives.
void check_combination(MakeOptions& o, const OptionParser& parser) {
  // Asks whether the option was typed, which its value cannot tell: --colours rdot names the
  // default and still contradicts --pattern.
  const auto given = [&parser](std::string_view name) { return parser.given(name); };
  // Several DEPTH operands count as one source, since only the first sets depth_path. Flags and
  // words are added as 0 or 1, so any mixture gives more than 1.
  const int sources = (o.depth_path ? 1 : 0) + (o.text ? 1 : 0) + (o.builtin ? 1 : 0);
  if (sources == 0) throw Error("no depth map: give a DEPTH file, --text WORD or --builtin");
  if (sources > 1) throw Error("more than one depth map: give one of DEPTH, --text and --builtin");
  if (o.frames_dir && given("-o")) throw Error("--frames and -o contradict each other");
  // Either kind of output is enough. Having both was refused just above, so from here on exactly
  // one of them is set.
  if (!given("-o") && !o.frames_dir)
    throw Error("no output: give -o FILE (or -o - for standard output)");
  if (!o.more_depth_paths.empty() && (o.text || o.builtin))
    throw Error("more than one depth map: give DEPTH files, --text or --builtin");
  // --planes yields both of these values, so a typed one would be overwritten below without a
  // word. The refusal has to come first.
  for (const char* geometry : {"--eye-separation", "--depth"}) {
    if (o.planes && given(geometry))
      throw Error(std::string("--planes and ") + geometry + " contradict each other");
  }
  if (o.planes) {
    // Doubles keep the divisions below from being cut to whole numbers. With NEAR 100, FAR 125 and
    // 100 dots per inch, the eye separation is 250 / 100 = 2.5 inches and the depth is 50 / 150,
    // about 0.333. NEAR 0 gives a depth of exactly 1, the most that --depth allows.
    const double near_plane = o.planes->first, far_plane = o.planes->second;
    o.eye_separation_inches = 2 * far_plane / o.dpi;
    o.depth_fraction = 2 * (far_plane - near_plane) / (2 * far_plane - near_plane);
  }
  // A size of 0 means that none was asked for; the handler accepts no 0, so the test is exact.
  if (o.guide_size != 0 && (o.guides == GuideOption::none || o.mask))
    throw Error("--guide-size needs guides: not with --guides none or --mask");
  if (o.pattern_path && given("--colours"))
    throw Error("--pattern and --colours contradict each other");
  if (o.scale_pattern && !o.pattern_path) throw Error("--scale-pattern needs --pattern");
  // Tests for the typed option and not its value, so that --y-fill-shift 0 without a pattern is
  // refused as well.
  if (given("--y-fill-shift") && !o.pattern_path) throw Error("--y-fill-shift needs --pattern");
  if (o.background && !o.texture_path) throw Error("--background needs --texture");
  // A texture settles the colour of every pixel by itself, so each of the other ways to choose
  // colours is refused by name.
  if (o.texture_path) {
    for (const char* other : {"--pattern", "--colours", "--mask", "--magnify-pattern"}) {
      if (given(other))
        throw Error(std::string("--texture and ") + other + " contradict each other");
    }
    // Standard input can be consumed only once, so it cannot serve as both the map and the
    // texture. The same rule is applied to the pattern below.
    if (o.depth_path && *o.depth_path == "-" && *o.texture_path == "-")
      throw Error("DEPTH and --texture cannot both be standard input");
  }
  if (given("--pattern-shift") && !o.pattern_path) throw Error("--pattern-shift needs --pattern");
  // Scaling makes the pattern exactly one period wide, and magnifying it afterwards would undo
  // that.
  if (o.scale_pattern && given("--magnify-pattern"))
    throw Error("--scale-pattern and --magnify-pattern contradict each other");
  if (o.mask && (o.pattern_path || given("--colours"))) {
    throw Error("--mask shows the links only: it takes no --pattern or --colours");
  }
  if (o.depth_path && *o.depth_path == "-" && o.pattern_path && *o.pattern_path == "-") {
    throw Error("DEPTH and --pattern cannot both be standard input");
  }
  // For "-" and for an empty path there is no dot, so the extension is empty and matches none of
  // the names below.
  const std::string extension = lower_case_extension(o.output_path);
  const bool animation_name = extension == "gif" || extension == "webp" || extension == "mp4" ||
                              extension == "mkv" || extension == "webm";
  // The name matters only when nothing else settles the format: with --format, with standard
  // output or with --frames any name will do.
  if (o.format == OutputFormat::by_extension && o.output_path != "-" && !o.frames_dir) {
    if (extension != "png" && extension != "pam" && extension != "ppm" && !animation_name) {
      throw Error("-o '" + o.output_path +
                  "': name ends in .png, .pam, .ppm, .gif, .webp, .mp4, .mkv or .webm, or give "
                  "--format");
    }
  }
  if (o.frames_dir && o.format != OutputFormat::by_extension)
    throw Error("--frames writes PNG files: it takes no --format");
  // An explicit format decides first and the extension counts only without one, so --format png
  // with a name in .mp4 is no video. GIF and WebP are animations but do not count as video here.
  const bool video = o.format == OutputFormat::mp4 || o.format == OutputFormat::mkv ||
                     o.format == OutputFormat::webm ||
                     (o.format == OutputFormat::by_extension &&
                      (extension == "mp4" || extension == "mkv" || extension == "webm"));
  if (o.quality && !video) throw Error("--quality is for video output only (.mp4, .mkv, .webm)");
  if (given("--maxval")) {
    // Standard output without a format is PNG, so "-" has to be treated like a name in .png.
    const bool png =
        o.format == OutputFormat::png ||
        (o.format == OutputFormat::by_extension && (o.output_path == "-" || extension == "png"));
    if (png) throw Error("--maxval is for PAM and PPM output only");
  }
}

}  // namespace

std::optional<double> parse_length_inches(std::string_view text) {
  // A number without a unit is taken as inches. The units are matched in lower case only.
  double factor = 1;
  if (text.ends_with("in")) {
    text.remove_suffix(2);
  } else if (text.ends_with("mm")) {
    text.remove_suffix(2);
    // 64mm gives 64 / 25.4, about 2.52 inches, and 6.4cm comes to the same through the factor
    // below. Range and sign are for the caller to check.
    factor = 1 / 25.4;
  } else if (text.ends_with("cm")) {
    text.remove_suffix(2);
    factor = 1 / 2.54;
  }
  const auto value = parse_number<double>(text);
  if (!value) return std::nullopt;
  return *value * factor;
}

int thread_count(int asked) {
  // Zero or less asks for one thread per core. hardware_concurrency may return 0 when the number
  // is unknown, hence the minimum of 1.
  return asked > 0 ? asked : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

MakeOptions parse_make_options(std::span<const std::string_view> args) {
  MakeOptions o;
  OptionParser parser;
  // The options must be registered before parse runs, and check_combination needs the parser
  // afterwards, to learn which of them were typed.
  add_make_options(parser, o);
  parser.parse(args);
  if (o.help) {
    // Returns fresh options, so nothing read before --help gets through. Leaving before
    // check_combination lets --help work without a depth map or an output.
    MakeOptions help;  // nothing else set
    help.help = true;
    return help;
  }
  check_combination(o, parser);
  return o;
}

namespace {

// A word in single quotes as a shell reads it back: a quote inside becomes '\''.
std::string quoted_word(std::string_view text) {
  // The word is quoted even when it needs no quoting, and an empty one becomes '' and so is not
  // lost. For it's the result is 'it'\''s': close, an escaped quote, open again.
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

}  // namespace

std::string picture_arguments(const MakeOptions& o, std::uint64_t seed) {
  // The seed comes as an argument because the options may hold none, and the line must name the
  // one really used. Output file, format and thread count are left out, as they do not say what
  // the picture shows.
  std::string out = "make --seed " + std::to_string(seed);
  // The height is read on the strength of the width alone; the --size handler sets both.
  if (o.width) out += " --size " + std::to_string(*o.width) + "x" + std::to_string(*o.height);
  // Written even at its default, because the separations in pixels depend on it under either form
  // of the geometry below.
  out += " --dpi " + shortest(o.dpi);
  // With --planes, only the planes are written, not the two values derived from them:
  // check_combination would refuse a line that had both, and the derived fraction would be harder
  // to read.
  if (o.planes) {
    out += " --planes " + std::to_string(o.planes->first) + "," + std::to_string(o.planes->second);
  } else {
    out += " --eye-separation " + shortest(o.eye_separation_inches) + "in" + " --depth " +
           shortest(o.depth_fraction);
  }
  if (o.cross_eyed) out += " --cross-eyed";
  if (o.invert) out += " --invert";
  if (!o.hidden_surface) out += " --no-hidden-surface";
  if (o.tileable) out += " --tileable";
  if (o.mask) out += " --mask";
  // From here on most options appear only when they differ from their defaults, which keeps the
  // line short and reads back the same.
  if (o.magnify_pattern != 1) out += " --magnify-pattern " + std::to_string(o.magnify_pattern);
  if (o.x_begin_centre)
    out += " --x-begin centre";
  else if (o.x_begin != 0)
    out += " --x-begin " + std::to_string(o.x_begin);
  if (o.oversample != 1) out += " --oversample " + std::to_string(o.oversample);
  if (o.smoothing != 0) out += " --smoothing " + std::to_string(o.smoothing);
  // Always written, so the line does not depend on what the default for guides is.
  out += o.guides == GuideOption::top      ? " --guides top"
         : o.guides == GuideOption::bottom ? " --guides bottom"
                                           : " --guides none";
  if (o.guide_size != 0) out += " --guide-size " + std::to_string(o.guide_size);
  // The extras of a pattern are written only inside this branch, and those of a texture in the
  // next, because check_combination refuses them without their file.
  if (o.pattern_path) {
    out += " --pattern " + quoted_word(*o.pattern_path);
    if (o.scale_pattern) out += " --scale-pattern";
    if (o.pattern_right != 0 || o.pattern_down != 0) {
      out += " --pattern-shift " + std::to_string(o.pattern_right) + "," +
             std::to_string(o.pattern_down);
    }
    if (o.fill_shift != 0) out += " --y-fill-shift " + std::to_string(o.fill_shift);
  } else if (o.texture_path) {
    out += " --texture " + quoted_word(*o.texture_path);
    if (o.background) {
      // The shift binds tighter than the mask, so this takes the middle byte and then the low one.
      // The top byte needs no mask, as the colour has only 24 bits: 0xff8000 becomes 255,128,0.
      out += " --background " + std::to_string(*o.background >> 16) + "," +
             std::to_string(*o.background >> 8 & 255) + "," + std::to_string(*o.background & 255);
    }
  } else if (!o.mask) {
    // Reached only without a pattern, a texture or a mask, each of which contradicts --colours
    // when the line is read back.
    switch (o.colours) {
      case DotColours::program:
        out += " --colours rdot";
        break;
      case DotColours::black_and_white:
        out += " --colours bw";
        break;
      case DotColours::grey:
        out += " --colours grey";
        break;
      case DotColours::count:
        // The bare number is the form the --colours handler takes for a count.
        out += " --colours " + std::to_string(o.colour_count);
        break;
    }
  }
  // The names are the parser's own option names and need no quoting; the values are free text and
  // are quoted.
  for (const auto& [name, value] : o.model_view_given)
    out += " " + name + " " + quoted_word(value);
  if (o.turntable != 0) out += " --turntable " + std::to_string(o.turntable);
  // At most one of the text, the built-in map and the depth path is set, as check_combination
  // allows a single source, so the line names one map only.
  if (o.text) out += " --text " + quoted_word(*o.text);
  if (o.builtin) out += " --builtin";
  if (o.depth_path) {
    // A name that looks like an option follows "--".
    const bool dashed = o.depth_path->starts_with("-") && *o.depth_path != "-";
    // The path has to come last, because an option written after "--" would be taken for an
    // operand. A lone "-" is standard input and needs no "--".
    out += (dashed ? " -- " : " ") + quoted_word(*o.depth_path);
  }
  return out;
}

// Reads the quoting that quoted_word writes, one character at a time: single quotes, backslash
// escapes outside them, and spaces between words. Tabs and double quotes are ordinary characters
// here, unlike in a shell. Parsing a recorded line starts from these words, whose first is the
// word make itself.
std::vector<std::string> split_picture_arguments(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  // any records that a word has begun, even an empty one: '' then gives an empty word, while
  // several spaces in a row give none.
  bool quoted = false, escaped = false, any = false;
  for (const char c : line) {
    // Tested before everything else, so an escaped quote or space joins the word and neither
    // switches quoting nor ends it. In 'it'\''s' this is how the middle quote gets in.
    if (escaped) {
      word += c;
      escaped = false;
    } else if (c == '\'') {
      // A quote only switches the state and does not end the word, so quoted and plain pieces that
      // touch are joined into one.
      quoted = !quoted;
      any = true;
    } else if (c == '\\' && !quoted) {
      // Only outside quotes: inside them a backslash is an ordinary character, as quoted_word
      // leaves it unescaped.
      escaped = true;
      any = true;
    } else if (c == ' ' && !quoted) {
      // Stores the word if one was begun, then resets for the next; both resets are needed after a
      // run of spaces too.
      if (any) words.push_back(word);
      word.clear();
      any = false;
    } else {
      word += c;
      any = true;
    }
  }
  // The last word has no space after it and is stored here. A quote left open is not an error: the
  // rest of the line belongs to that word.
  if (any) words.push_back(word);
  return words;
}

// The defaults and ranges in this text are typed by hand, so a change to a limit in the handlers,
// or to the default size used for drawn maps, has to be repeated here.
std::string_view make_usage() {
  return "Usage: rdot_stereogram make [OPTIONS] DEPTH -o OUT\n"
         "       rdot_stereogram make [OPTIONS] DEPTH... | DIR | PATTERN | ANIMATION -o OUT | "
         "--frames "
         "DIR\n"
         "       rdot_stereogram make [OPTIONS] --text WORD | --builtin -o OUT\n"
         "\n"
         "Makes a random-dot stereogram of a depth map: white is near, black is the far plane.\n"
         "DEPTH is a PNG, JPEG, WebP, GIF, TIFF, BMP or Netpbm (PBM, PGM, PPM, PAM) picture:\n"
         "grey, grey+alpha, colour or palette, 8 or 16 bits; colour maps use their luma; alpha 0\n"
         "is the far plane; '-' reads standard input. --pattern and --texture read the same\n"
         "formats. View wall-eyed (look through the picture) unless made with --cross-eyed.\n"
         "\n"
         "Depth map:\n"
         "  DEPTH                 the depth map file\n"
         "  --text WORD           the word in the 8 x 8 character font, raised over the far plane\n"
         "  --builtin             the depth map of rdot_gen's own picture\n"
         "  --invert              black is near instead\n"
         "  --smoothing N         blur the map's edges over N pixels (default 0)\n"
         "A 3D model (.stl, .obj, .ply, .gltf, .glb, .off, .3mf, ... as 'rdot_stereogram depth'\n"
         "reads them) as DEPTH is rendered at --size (default 1280x800), seen as these say:\n"
         "  --rotate X,Y,Z  --perspective DEG  --margin F  --depth-range LO,HI\n"
         "                        (see 'rdot_stereogram depth --help')\n"
         "  --turntable N         an animation of N frames, the model turning once about Y\n"
         "                        (fitted once by its bounding sphere, so it keeps its size)\n"
         "Animations (several DEPTH files, a folder of them in natural order, a numbered\n"
         "pattern such as depth-%04d.png (%0Nd only; from 0 or 1), an animated GIF, WebP or\n"
         "PNG, or a video FFmpeg reads; a video's luma is the depth):\n"
         "  -o FILE               .gif, .webp (lossless), .png (APNG), .mp4 or .mkv (H.264),\n"
         "                        .webm (VP9); 4:4:4 where the codec allows\n"
         "  --frames DIR          numbered PNGs frame-0001.png ... in DIR (new or empty),\n"
         "                        written whole or not at all\n"
         "  --fps N               frames a second (default: the input's, else 12)\n"
         "  --quality Q           videos: 0 to 100 (default: near-lossless)\n"
         "  --coherence C         dots (default: dots stay where the surface stays) or none\n"
         "                        (each frame made afresh from its own seed)\n"
         "Output:\n"
         "  -o FILE               .png, .pam or .ppm by the name; '-' is standard output (PNG)\n"
         "  --format F            png, pam or ppm whatever the name (gif, webp, mp4, mkv or\n"
         "                        webm for an animation, such as MP4 to '-', fragmented)\n"
         "  --size WxH            output size; the map is resampled (default: the map's size,\n"
         "                        1280x800 for --text, --builtin and a model)\n"
         "  --maxval N            PAM and PPM samples from 0 to N (1 to 65535, default 255; two\n"
         "                        bytes each above 255)\n"
         "  --mask                the linking mask instead: white pixels copy another, black are "
         "new\n"
         "Geometry:\n"
         "  --dpi N               output resolution in dots per inch (default 100)\n"
         "  --eye-separation L    distance between the eyes, such as 2.5in or 64mm (default "
         "2.5in)\n"
         "  --depth F             depth of field, a fraction of the viewing distance (default "
         "0.333)\n"
         "  --planes NEAR,FAR     the near and far planes' separations in pixels, instead of\n"
         "                        --eye-separation (2 FAR pixels) and --depth\n"
         "                        (2 (FAR - NEAR) / (2 FAR - NEAR)); 0 <= NEAR < FAR, FAR >= 2\n"
         "  --cross-eyed          for viewing with crossed eyes\n"
         "  --no-hidden-surface   link points that one eye cannot see too\n"
         "  --tileable            rows wrap around: copies side by side join without a seam;\n"
         "                        the far-plane period becomes the nearest that divides the\n"
         "                        width, within a quarter (128 pixels at 1280 wide for 125)\n"
         "  --oversample N        N times finer separations, averaged down (1 to 16, default 1)\n"
         "  --x-begin X           column where the colours start, spreading outwards both ways; a\n"
         "                        pattern is least distorted there (centre or 0-8191, default 0)\n"
         "Colours:\n"
         "  --colours C           rdot (default: black, white, light red and light green in\n"
         "                        rdot_gen's proportions), bw, grey, or a number of colours 2-254\n"
         "  --pattern FILE        repeat a picture instead of random dots; it must be at least "
         "one\n"
         "                        far-plane period wide\n"
         "  --scale-pattern       scale the pattern to exactly one far-plane period wide\n"
         "  --pattern-shift X,Y   move the pattern X pixels right and Y down (its own pixels)\n"
         "  --magnify-pattern N   make each pattern pixel (after shifting) or random dot N x N\n"
         "                        pixels (1 to 64)\n"
         "  --y-fill-shift N      pixels refilled after the first period see the pattern moved\n"
         "                        N rows further down (added to --pattern-shift's Y), so refills\n"
         "                        do not repeat their neighbours\n"
         "  --texture FILE        a texture aligned with the map gives the colours: each set of\n"
         "                        linked pixels takes the mean of its texture colours\n"
         "  --background C        the texture's background colour, #rrggbb or r,g,b, left out of\n"
         "                        the means (default: the colour of most of its corners)\n"
         "  --seed N              the random dots' seed (default: from the clock; see --verbose)\n"
         "  --guides P            top (default), bottom or none: two marks one period apart\n"
         "  --guide-size N        the marks' side in pixels (1 to 1024; default 0.2 in at --dpi)\n"
         "Running:\n"
         "  --threads N           rows made by N threads (default: one per core, fewer for a\n"
         "                        small picture); never changes the picture\n"
         "  --verbose             describe the picture on standard error\n"
         "  --help                this text\n"
         "\n"
         "PNG output records the arguments that shape the picture (with the seed) in a text chunk\n"
         "named rdot_stereogram, so the picture can be made again. Exit status 0 when the picture\n"
         "was written, 2 with one line on standard error otherwise; no partial file is left.\n"
         "\n"
         "Limits and memory: depth maps and pictures hold up to 4294967296 pixels\n"
         "(65536 x 65536), neither side over 67108864. They are read and written a band of rows\n"
         "at a time: from a PNG map (not interlaced) or a Netpbm one, a picture takes a few tens\n"
         "of megabytes whatever its height (an A0 poster at 600 dpi about 30 MB), plus per\n"
         "thread about 30 bytes a pixel of one row times --oversample (fewer threads run where\n"
         "rows are that wide), and 2 x (2N + 1) bytes a pixel of a row for --smoothing N. A map\n"
         "in another format or an interlaced PNG, a pattern and a texture are decoded whole: at\n"
         "most 67108864 pixels (8192 x 8192) each, 2 bytes a sample for the map, 3 bytes a pixel\n"
         "for the others (and the file, read whole, at most 8 bytes a pixel of that).\n";
}

}  // namespace rdot
