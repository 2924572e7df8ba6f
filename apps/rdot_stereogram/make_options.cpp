#include "make_options.h"

#include "model_options.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <set>
#include <thread>
#include <vector>

#include "model_options.h"

namespace rdot {
namespace {

template <typename Number>
std::optional<Number> parse_number(std::string_view text) {
  Number value{};
  if (text.empty() || text[0] == '+' || text[0] == ' ') return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if constexpr (std::is_floating_point_v<Number>) {
    if (!std::isfinite(value)) return std::nullopt;
  }
  return value;
}

std::string shortest(double value) {
  char buffer[32];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return error == std::errc() ? std::string(buffer, end) : std::to_string(value);
}

ParsedMakeOptions failure(const std::string& message) {
  return {std::nullopt, printable_text(message)};
}

// Options that take a value; the others are flags.
const std::set<std::string_view>& valued_options() {
  static const std::set<std::string_view> names = {"-o",
                                                   "--output",
                                                   "--format",
                                                   "--maxval",
                                                   "--size",
                                                   "--dpi",
                                                   "--eye-separation",
                                                   "--depth",
                                                   "--seed",
                                                   "--colours",
                                                   "--pattern",
                                                   "--guides",
                                                   "--oversample",
                                                   "--smoothing",
                                                   "--threads",
                                                   "--text",
                                                   "--x-begin",
                                                   "--magnify-pattern",
                                                   "--pattern-shift",
                                                   "--planes",
                                                   "--guide-size",
                                                   "--y-fill-shift",
                                                   "--texture",
                                                   "--background",
                                                   "--rotate",
                                                   "--perspective",
                                                   "--margin",
                                                   "--depth-range",
                                                   "--frames",
                                                   "--fps",
                                                   "--quality",
                                                   "--coherence",
                                                   "--turntable"};
  return names;
}

const std::set<std::string_view>& flag_options() {
  static const std::set<std::string_view> names = {
      "--help",     "-h",     "--cross-eyed", "--invert",  "--no-hidden-surface",
      "--tileable", "--mask", "--verbose",    "--builtin", "--scale-pattern"};
  return names;
}

// A colour as #rrggbb or r,g,b (each 0 to 255), as 0xRRGGBB.
std::optional<std::uint32_t> parse_colour(std::string_view text) {
  if (text.size() == 7 && text[0] == '#') {
    std::uint32_t value = 0;
    for (const char c : text.substr(1)) {
      const int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
      if (digit < 0) return std::nullopt;
      value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    return value;
  }
  std::uint32_t value = 0;
  for (int i = 0; i < 3; ++i) {
    const std::size_t comma = i < 2 ? text.find(',') : text.size();
    if (comma == std::string_view::npos) return std::nullopt;
    const auto part = parse_number<int>(text.substr(0, comma));
    if (!part || *part < 0 || *part > 255) return std::nullopt;
    value = value << 8 | static_cast<std::uint32_t>(*part);
    text.remove_prefix(std::min(text.size(), comma + 1));
  }
  return value;
}

// Two whole numbers joined by separator, such as 10,-4.
std::optional<std::pair<int, int>> parse_pair(std::string_view text, char separator) {
  const std::size_t at = text.find(separator);
  if (at == std::string_view::npos) return std::nullopt;
  const auto first = parse_number<int>(text.substr(0, at));
  const auto second = parse_number<int>(text.substr(at + 1));
  if (!first || !second) return std::nullopt;
  return std::pair{*first, *second};
}

std::optional<std::pair<int, int>> parse_size(std::string_view text) {
  const auto size = parse_pair(text, 'x');
  if (!size || size->first < 1 || size->second < 1) return std::nullopt;
  return size;
}

// What follows the path's last dot, in lower case ("" without a dot).
std::string lower_case_extension(const std::string& path) {
  const std::size_t dot = path.find_last_of('.');
  std::string extension = dot == std::string::npos ? "" : path.substr(dot + 1);
  for (char& c : extension)
    c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return extension;
}

}  // namespace

std::optional<double> parse_length_inches(std::string_view text) {
  double factor = 1;
  if (text.ends_with("in")) {
    text.remove_suffix(2);
  } else if (text.ends_with("mm")) {
    text.remove_suffix(2);
    factor = 1 / 25.4;
  } else if (text.ends_with("cm")) {
    text.remove_suffix(2);
    factor = 1 / 2.54;
  }
  const auto value = parse_number<double>(text);
  if (!value) return std::nullopt;
  return *value * factor;
}

std::optional<double> parse_real(std::string_view text) {
  return parse_number<double>(text);
}

int thread_count(int asked) {
  return asked > 0 ? asked : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

std::string printable_text(std::string_view text) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127) {
      out += "\\x";
      out += digits[byte >> 4];
      out += digits[byte & 15];
    } else {
      out += c;
    }
  }
  return out;
}

ParsedMakeOptions parse_make_options(std::span<const std::string_view> args) {
  MakeOptions o;
  std::set<std::string> seen;
  bool output_given = false;
  bool colours_given = false;
  bool only_positionals = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (only_positionals || arg == "-" || !arg.starts_with("-")) {
      if (o.depth_path) {
        if (arg == "-" || *o.depth_path == "-")
          return failure("standard input can only be the one DEPTH");
        o.more_depth_paths.emplace_back(arg);
      } else {
        o.depth_path = std::string(arg);
      }
      continue;
    }
    if (arg == "--") {
      only_positionals = true;
      continue;
    }
    std::string_view name = arg;
    std::optional<std::string_view> value;
    if (const std::size_t eq = arg.find('=');
        eq != std::string_view::npos && arg.starts_with("--")) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    }
    // Appended, not concatenated: GCC 12 at -O3 reports a false -Wrestrict on "'" + string.
    std::string quoted(1, '\'');
    quoted.append(name).push_back('\'');
    if (flag_options().contains(name)) {
      if (value) return failure(std::string(name) + " takes no value");
    } else if (valued_options().contains(name)) {
      if (!value) {
        if (i + 1 >= args.size()) return failure(std::string(name) + " needs a value");
        value = args[++i];
      }
    } else {
      return failure("unknown option " + quoted);
    }
    const std::string canonical = name == "-h"         ? "--help"
                                  : name == "--output" ? "-o"
                                                       : std::string(name);
    if (!seen.insert(canonical).second) return failure(canonical + " given more than once");
    const std::string shown = canonical + " '" + std::string(value.value_or("")) + "'";

    if (is_model_view_option(canonical)) {
      DepthView checked;
      if (const auto error = apply_model_view_option(canonical, *value, checked))
        return failure(shown + ": " + *error);
      o.model_view.emplace_back(canonical, std::string(*value));
      continue;
    }
    if (canonical == "--help") {
      MakeOptions help;
      help.help = true;
      return {help, ""};
    } else if (canonical == "--cross-eyed") {
      o.cross_eyed = true;
    } else if (canonical == "--invert") {
      o.invert = true;
    } else if (canonical == "--no-hidden-surface") {
      o.hidden_surface = false;
    } else if (canonical == "--tileable") {
      o.tileable = true;
    } else if (canonical == "--mask") {
      o.mask = true;
    } else if (canonical == "--verbose") {
      o.verbose = true;
    } else if (canonical == "--builtin") {
      o.builtin = true;
    } else if (canonical == "--scale-pattern") {
      o.scale_pattern = true;
    } else if (canonical == "-o") {
      if (value->empty()) return failure("-o needs a file name");
      o.output_path = std::string(*value);
      output_given = true;
    } else if (canonical == "--format") {
      if (*value == "png")
        o.format = OutputFormat::png;
      else if (*value == "pam")
        o.format = OutputFormat::pam;
      else if (*value == "ppm")
        o.format = OutputFormat::ppm;
      else if (*value == "gif")
        o.format = OutputFormat::gif;
      else if (*value == "webp")
        o.format = OutputFormat::webp;
      else if (*value == "mp4")
        o.format = OutputFormat::mp4;
      else if (*value == "mkv")
        o.format = OutputFormat::mkv;
      else if (*value == "webm")
        o.format = OutputFormat::webm;
      else
        return failure(shown + ": png, pam, ppm, gif, webp, mp4, mkv or webm");
    } else if (canonical == "--size") {
      const auto size = parse_size(*value);
      if (!size) return failure(shown + ": WIDTHxHEIGHT, each at least 1");
      if (static_cast<std::int64_t>(size->first) * size->second > max_depth_pixels) {
        return failure(shown + ": more than " + std::to_string(max_depth_pixels) + " pixels");
      }
      if (size->first > max_depth_side || size->second > max_depth_side) {
        return failure(shown + ": a side over " + std::to_string(max_depth_side) + " pixels");
      }
      o.width = size->first;
      o.height = size->second;
    } else if (canonical == "--dpi") {
      const auto dpi = parse_number<double>(*value);
      if (!dpi || *dpi < 1 || *dpi > 10000) return failure(shown + ": a number from 1 to 10000");
      o.dpi = *dpi;
    } else if (canonical == "--eye-separation") {
      const auto inches = parse_length_inches(*value);
      if (!inches || *inches <= 0 || *inches > 20) {
        return failure(shown + ": a length such as 2.5in or 64mm (at most 20in)");
      }
      o.eye_separation_inches = *inches;
    } else if (canonical == "--depth") {
      const auto depth = parse_number<double>(*value);
      if (!depth || !(*depth > 0) || *depth > 1)
        return failure(shown + ": a fraction above 0, at most 1");
      o.depth_fraction = *depth;
    } else if (canonical == "--seed") {
      const auto seed = parse_number<std::uint64_t>(*value);
      if (!seed) return failure(shown + ": a whole number from 0 to 18446744073709551615");
      o.seed = *seed;
    } else if (canonical == "--colours") {
      colours_given = true;
      if (*value == "rdot")
        o.colours = DotColours::program;
      else if (*value == "bw")
        o.colours = DotColours::black_and_white;
      else if (*value == "grey" || *value == "gray")
        o.colours = DotColours::grey;
      else if (const auto n = parse_number<int>(*value); n && *n >= 2 && *n <= 254) {
        o.colours = DotColours::count;
        o.colour_count = *n;
      } else {
        return failure(shown + ": rdot, bw, grey or a number of colours from 2 to 254");
      }
    } else if (canonical == "--pattern") {
      if (value->empty()) return failure("--pattern needs a file name");
      o.pattern_path = std::string(*value);
    } else if (canonical == "--guides") {
      if (*value == "top")
        o.guides = GuideOption::top;
      else if (*value == "bottom")
        o.guides = GuideOption::bottom;
      else if (*value == "none")
        o.guides = GuideOption::none;
      else
        return failure(shown + ": top, bottom or none");
    } else if (canonical == "--oversample") {
      const auto n = parse_number<int>(*value);
      if (!n || *n < 1 || *n > 16) return failure(shown + ": a whole number from 1 to 16");
      o.oversample = *n;
    } else if (canonical == "--smoothing") {
      const auto n = parse_number<int>(*value);
      if (!n || *n < 0 || *n > 64) return failure(shown + ": a whole number from 0 to 64");
      o.smoothing = *n;
    } else if (canonical == "--x-begin") {
      if (*value == "centre" || *value == "center") {
        o.x_begin_centre = true;
      } else {
        const auto n = parse_number<int>(*value);
        if (!n || *n < 0 || *n >= 8192)
          return failure(shown + ": centre or a column from 0 to 8191");
        o.x_begin = *n;
      }
    } else if (canonical == "--planes") {
      const auto planes = parse_pair(*value, ',');
      if (!planes || planes->first < 0 || planes->second <= planes->first || planes->second < 2 ||
          planes->second > 8192) {
        return failure(shown + ": NEAR,FAR in pixels with 0 <= NEAR < FAR, 2 <= FAR <= 8192");
      }
      o.planes = planes;
    } else if (canonical == "--guide-size") {
      const auto n = parse_number<int>(*value);
      if (!n || *n < 1 || *n > 1024) return failure(shown + ": a whole number from 1 to 1024");
      o.guide_size = *n;
    } else if (canonical == "--y-fill-shift") {
      const auto n = parse_number<int>(*value);
      if (!n || std::abs(*n) > 65536)
        return failure(shown + ": a whole number of pixels, at most 65536 either way");
      o.fill_shift = *n;
    } else if (canonical == "--texture") {
      if (value->empty()) return failure("--texture needs a file name");
      o.texture_path = std::string(*value);
    } else if (canonical == "--background") {
      const auto colour = parse_colour(*value);
      if (!colour) return failure(shown + ": a colour as #rrggbb or r,g,b (each 0 to 255)");
      o.background = *colour;
    } else if (canonical == "--magnify-pattern") {
      const auto n = parse_number<int>(*value);
      if (!n || *n < 1 || *n > 64) return failure(shown + ": a whole number from 1 to 64");
      o.magnify_pattern = *n;
    } else if (canonical == "--pattern-shift") {
      const auto shift = parse_pair(*value, ',');
      if (!shift || std::abs(shift->first) > 65536 || std::abs(shift->second) > 65536) {
        return failure(shown + ": X,Y in pixels, such as 10,-4 (each at most 65536 either way)");
      }
      o.pattern_right = shift->first;
      o.pattern_down = shift->second;
    } else if (canonical == "--maxval") {
      const auto n = parse_number<int>(*value);
      if (!n || *n < 1 || *n > 65535) return failure(shown + ": a whole number from 1 to 65535");
      o.max_value = *n;
    } else if (canonical == "--threads") {
      const auto n = parse_number<int>(*value);
      if (!n || *n < 1 || *n > 1024) return failure(shown + ": a whole number from 1 to 1024");
      o.threads = *n;
    } else if (canonical == "--frames") {
      if (value->empty()) return failure("--frames needs a directory name");
      o.frames_dir = std::string(*value);
    } else if (canonical == "--fps") {
      const auto fps = parse_real(*value);
      if (!fps || *fps < 0.01 || *fps > 1000)
        return failure(shown + ": 0.01 to 1000 frames a second");
      o.fps = *fps;
    } else if (canonical == "--turntable") {
      const auto n = parse_number<int>(*value);
      if (!n || *n < 2 || *n > 3600) return failure(shown + ": a number of frames from 2 to 3600");
      o.turntable = *n;
    } else if (canonical == "--quality") {
      const auto quality = parse_number<int>(*value);
      if (!quality || *quality < 0 || *quality > 100) return failure(shown + ": 0 to 100");
      o.quality = *quality;
    } else if (canonical == "--coherence") {
      if (*value == "dots")
        o.coherent = true;
      else if (*value == "none")
        o.coherent = false;
      else
        return failure(shown + ": dots or none");
    } else if (canonical == "--text") {
      if (value->empty() || value->size() > 64) return failure(shown + ": 1 to 64 characters");
      for (const char c : *value) {
        if (c < 32 || c > 126) return failure(shown + ": printable ASCII characters only");
      }
      o.text = std::string(*value);
    }
  }
  const int sources = (o.depth_path ? 1 : 0) + (o.text ? 1 : 0) + (o.builtin ? 1 : 0);
  if (sources == 0) return failure("no depth map: give a DEPTH file, --text WORD or --builtin");
  if (sources > 1)
    return failure("more than one depth map: give one of DEPTH, --text and --builtin");
  if (o.frames_dir && output_given) return failure("--frames and -o contradict each other");
  if (!output_given && !o.frames_dir)
    return failure("no output: give -o FILE (or -o - for standard output)");
  if (!o.more_depth_paths.empty() && (o.text || o.builtin))
    return failure("more than one depth map: give DEPTH files, --text or --builtin");
  for (const char* geometry : {"--eye-separation", "--depth"}) {
    if (o.planes && seen.contains(geometry))
      return failure(std::string("--planes and ") + geometry + " contradict each other");
  }
  if (o.planes) {
    const double near_plane = o.planes->first, far_plane = o.planes->second;
    o.eye_separation_inches = 2 * far_plane / o.dpi;
    o.depth_fraction = 2 * (far_plane - near_plane) / (2 * far_plane - near_plane);
  }
  if (o.guide_size != 0 && (o.guides == GuideOption::none || o.mask))
    return failure("--guide-size needs guides: not with --guides none or --mask");
  if (o.pattern_path && colours_given)
    return failure("--pattern and --colours contradict each other");
  if (o.scale_pattern && !o.pattern_path) return failure("--scale-pattern needs --pattern");
  if (seen.contains("--y-fill-shift") && !o.pattern_path)
    return failure("--y-fill-shift needs --pattern");
  if (o.background && !o.texture_path) return failure("--background needs --texture");
  if (o.texture_path) {
    for (const char* other : {"--pattern", "--colours", "--mask", "--magnify-pattern"}) {
      if (seen.contains(other))
        return failure(std::string("--texture and ") + other + " contradict each other");
    }
    if (o.depth_path && *o.depth_path == "-" && *o.texture_path == "-")
      return failure("DEPTH and --texture cannot both be standard input");
  }
  if (seen.contains("--pattern-shift") && !o.pattern_path)
    return failure("--pattern-shift needs --pattern");
  if (o.scale_pattern && seen.contains("--magnify-pattern"))
    return failure("--scale-pattern and --magnify-pattern contradict each other");
  if (o.mask && (o.pattern_path || colours_given)) {
    return failure("--mask shows the links only: it takes no --pattern or --colours");
  }
  if (o.depth_path && *o.depth_path == "-" && o.pattern_path && *o.pattern_path == "-") {
    return failure("DEPTH and --pattern cannot both be standard input");
  }
  const std::string extension = lower_case_extension(o.output_path);
  const bool animation_name = extension == "gif" || extension == "webp" || extension == "mp4" ||
                              extension == "mkv" || extension == "webm";
  if (o.format == OutputFormat::by_extension && o.output_path != "-" && !o.frames_dir) {
    if (extension != "png" && extension != "pam" && extension != "ppm" && !animation_name) {
      return failure("-o '" + o.output_path +
                     "': name ends in .png, .pam, .ppm, .gif, .webp, .mp4, .mkv or .webm, or "
                     "give --format");
    }
  }
  if (o.frames_dir && o.format != OutputFormat::by_extension)
    return failure("--frames writes PNG files: it takes no --format");
  const bool video = o.format == OutputFormat::mp4 || o.format == OutputFormat::mkv ||
                     o.format == OutputFormat::webm ||
                     (o.format == OutputFormat::by_extension &&
                      (extension == "mp4" || extension == "mkv" || extension == "webm"));
  if (o.quality && !video) return failure("--quality is for video output only (.mp4, .mkv, .webm)");
  if (seen.contains("--maxval")) {
    const bool png =
        o.format == OutputFormat::png ||
        (o.format == OutputFormat::by_extension && (o.output_path == "-" || extension == "png"));
    if (png) return failure("--maxval is for PAM and PPM output only");
  }
  return {o, ""};
}

namespace {

// A word in single quotes as a shell reads it back: a quote inside becomes '\''.
std::string quoted_word(std::string_view text) {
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
  std::string out = "make --seed " + std::to_string(seed);
  if (o.width) out += " --size " + std::to_string(*o.width) + "x" + std::to_string(*o.height);
  out += " --dpi " + shortest(o.dpi);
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
  if (o.magnify_pattern != 1) out += " --magnify-pattern " + std::to_string(o.magnify_pattern);
  if (o.x_begin_centre)
    out += " --x-begin centre";
  else if (o.x_begin != 0)
    out += " --x-begin " + std::to_string(o.x_begin);
  if (o.oversample != 1) out += " --oversample " + std::to_string(o.oversample);
  if (o.smoothing != 0) out += " --smoothing " + std::to_string(o.smoothing);
  out += o.guides == GuideOption::top      ? " --guides top"
         : o.guides == GuideOption::bottom ? " --guides bottom"
                                           : " --guides none";
  if (o.guide_size != 0) out += " --guide-size " + std::to_string(o.guide_size);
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
      out += " --background " + std::to_string(*o.background >> 16) + "," +
             std::to_string(*o.background >> 8 & 255) + "," + std::to_string(*o.background & 255);
    }
  } else if (!o.mask) {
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
        out += " --colours " + std::to_string(o.colour_count);
        break;
    }
  }
  for (const auto& [name, value] : o.model_view)
    out += " " + name + " " + quoted_word(value);
  if (o.turntable != 0) out += " --turntable " + std::to_string(o.turntable);
  if (o.text) out += " --text " + quoted_word(*o.text);
  if (o.builtin) out += " --builtin";
  if (o.depth_path) {
    // A name that looks like an option follows "--".
    const bool dashed = o.depth_path->starts_with("-") && *o.depth_path != "-";
    out += (dashed ? " -- " : " ") + quoted_word(*o.depth_path);
  }
  return out;
}

std::vector<std::string> split_picture_arguments(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false, escaped = false, any = false;
  for (const char c : line) {
    if (escaped) {
      word += c;
      escaped = false;
    } else if (c == '\'') {
      quoted = !quoted;
      any = true;
    } else if (c == '\\' && !quoted) {
      escaped = true;
      any = true;
    } else if (c == ' ' && !quoted) {
      if (any) words.push_back(word);
      word.clear();
      any = false;
    } else {
      word += c;
      any = true;
    }
  }
  if (any) words.push_back(word);
  return words;
}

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
