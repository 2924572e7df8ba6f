#include "reveal_command.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "autostereogram/reveal.h"
#include "make_options.h"
#include "platform/image_read.h"
#include "platform/image_write.h"
#include "platform/pending_file.h"

namespace rdot {
namespace {

constexpr std::string_view reveal_usage =
    "Usage: rdot_stereogram reveal IN -o OUT [OPTIONS]\n"
    "\n"
    "Finds the depth map hidden in the stereogram IN (PNG, JPEG, WebP, GIF, TIFF, BMP or Netpbm;\n"
    "'-' for standard input) and writes it to OUT as a grey picture of the same size, white\n"
    "near, black far, stretched over the depth found (PNG, or PGM by the extension; '-' for\n"
    "standard output).\n"
    "\n"
    "  -o, --output FILE     where the picture goes (required)\n"
    "  --anaglyph            a red/cyan picture for 3D glasses instead of the depth map\n"
    "  --cross-eyed          IN is made for crossed eyes\n"
    "  --eye-separation L    the distance between the eyes IN was made for, such as 2.5in or\n"
    "                        64mm; with --dpi it gives true depth (default: twice the far\n"
    "                        plane's repeat)\n"
    "  --dpi N               the resolution IN was made for (default 100)\n"
    "  --depth F             the depth range IN was made with, as a fraction of the viewing\n"
    "                        distance, over 0 and at most 1 (default 0.3333)\n"
    "  --threads N           rows computed on N threads (default: every core)\n"
    "  -h, --help            this text\n";

// Pictures over this size are refused before they are read whole into memory: 8192 x 8192.
constexpr std::int64_t max_reveal_pixels = std::int64_t{1} << 26;

struct RevealArguments {
  bool help = false;
  std::string input;
  std::string output;
  bool anaglyph = false;
  bool cross_eyed = false;
  std::optional<double> eye_separation_inches;
  std::optional<double> dpi;
  double depth_fraction = 1.0 / 3;
  int threads = 0;  // 0: every core
};

// The argument shown in a message: at most 64 bytes, control bytes as \xNN.
std::string shown(std::string_view text) {
  return printable_text(text.substr(0, 64)) + (text.size() > 64 ? "..." : "");
}

// Parses the arguments after "reveal"; returns an error line, or "" with arguments set.
std::string parse_reveal_arguments(std::span<const std::string_view> args, RevealArguments& out) {
  std::vector<std::string_view> seen;
  bool have_input = false, have_output = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg == "-h" || arg == "--help") {
      out.help = true;
      return "";
    }
    if (arg == "-" || !arg.starts_with("-")) {
      if (have_input) return "more than one input: '" + shown(arg) + "'";
      out.input = std::string(arg);
      have_input = true;
      continue;
    }
    std::optional<std::string_view> value;
    if (const std::size_t equals = arg.find('='); arg.starts_with("--") && equals != arg.npos) {
      value = arg.substr(equals + 1);
      arg = arg.substr(0, equals);
    }
    const std::string_view name = arg == "-o" ? "--output" : arg;
    const bool flag = name == "--anaglyph" || name == "--cross-eyed";
    const bool valued = name == "--output" || name == "--eye-separation" || name == "--dpi" ||
                        name == "--depth" || name == "--threads";
    if (!flag && !valued) return "unknown option '" + shown(arg) + "'";
    if (std::find(seen.begin(), seen.end(), name) != seen.end())
      return std::string(name) + " given twice";
    seen.push_back(name);
    if (flag) {
      if (value) return std::string(name) + " takes no value";
      (name == "--anaglyph" ? out.anaglyph : out.cross_eyed) = true;
      continue;
    }
    if (!value) {
      if (i + 1 == args.size()) return std::string(name) + " needs a value";
      value = args[++i];
    }
    const std::string bad = std::string(name) + " '" + shown(*value) + "': ";
    if (name == "--output") {
      if (value->empty()) return bad + "an empty file name";
      out.output = std::string(*value);
      have_output = true;
    } else if (name == "--eye-separation") {
      const std::optional<double> inches = parse_length_inches(*value);
      if (!inches || *inches <= 0 || *inches > 20)
        return bad + "a length such as 2.5in or 64mm (at most 20in)";
      out.eye_separation_inches = inches;
    } else if (name == "--dpi") {
      const std::optional<double> dpi = parse_real(*value);
      if (!dpi || *dpi < 1 || *dpi > 10000) return bad + "a resolution from 1 to 10000";
      out.dpi = dpi;
    } else if (name == "--depth") {
      const std::optional<double> depth = parse_real(*value);
      if (!depth || *depth <= 0 || *depth > 1) return bad + "a fraction over 0 and at most 1";
      out.depth_fraction = *depth;
    } else {
      const std::optional<double> threads = parse_real(*value);
      if (!threads || *threads != std::floor(*threads) || *threads < 1 || *threads > 1024)
        return bad + "a whole number from 1 to 1024";
      out.threads = static_cast<int>(*threads);
    }
  }
  if (!have_input) return "no input stereogram";
  if (!have_output) return "no output: give -o FILE";
  return "";
}

int fail(const std::string& message) {
  std::fprintf(stderr, "rdot_stereogram: reveal: %s\n", message.c_str());
  return 2;
}

// The command after its arguments are read; throws std::bad_alloc when memory runs out.
int reveal(const RevealArguments& a) {
  const ImageFormat format = format_from_extension(a.output).value_or(ImageFormat::png);
  if (a.anaglyph && format == ImageFormat::pgm)
    return fail("--anaglyph makes a colour picture: name OUT .png, .ppm or .pam");
  // Fail on an unwritable target, or the input itself, before the work.
  const std::vector<std::string> inputs = {a.input};
  try {
    if (a.output != "-") {
      const PendingFile probe(a.output, {.inputs = inputs});
    }
    const RasterImage image = read_image_file(a.input, {.max_pixels = max_reveal_pixels});
    std::vector<std::uint8_t> samples(image.samples.size());
    if (image.max_value == 255) {
      std::copy(image.samples.begin(), image.samples.end(), samples.begin());
    } else {
      for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<std::uint8_t>((image.samples[i] * 255u + image.max_value / 2) /
                                               image.max_value);
      }
    }
    const PictureView picture{image.width, image.height, image.channels, samples};

    RevealOptions options;
    options.cross_eyed = a.cross_eyed;
    options.depth_fraction = a.depth_fraction;
    if (a.eye_separation_inches || a.dpi)
      options.eye_separation = a.eye_separation_inches.value_or(2.5) * a.dpi.value_or(100);
    options.threads = thread_count(a.threads);
    const RevealResult result = reveal_depth(picture, options);
    const std::string name = a.input == "-" ? "standard input" : a.input;
    if (!result.refusal.empty()) return fail(shown(name) + ": " + result.refusal);

    ImageMetadata metadata;
    if (a.dpi) metadata.dpi = *a.dpi;
    // PNG unless the name asks for Netpbm; compressed in bands on all the threads (the bytes do
    // not depend on how many).
    const std::vector<std::uint8_t> rgb =
        a.anaglyph ? make_anaglyph(picture, result) : std::vector<std::uint8_t>();
    const ImageView view{result.width,
                         result.height,
                         a.anaglyph ? PixelKind::rgb : PixelKind::grey,
                         {},
                         a.anaglyph ? std::span<const std::uint8_t>(rgb) : result.depth};
    write_image(a.output, format, view, metadata, options.threads, inputs);
  } catch (const Error& error) {
    return fail(error.what());
  } catch (const std::system_error& error) {
    return fail(error.what());
  }
  return 0;
}

}  // namespace

int run_reveal(std::span<const std::string_view> args) {
  try {
    RevealArguments a;
    if (const std::string error = parse_reveal_arguments(args, a); !error.empty()) {
      return fail(error + " (see rdot_stereogram reveal --help)");
    }
    if (a.help) {
      std::fwrite(reveal_usage.data(), 1, reveal_usage.size(), stdout);
      return 0;
    }
    return reveal(a);
  } catch (const std::bad_alloc&) {
    // An output file is not left behind: the writer removes what it had begun.
    std::fputs("rdot_stereogram: reveal: not enough memory for this picture\n", stderr);
    return 2;
  }
}

}  // namespace rdot
