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
#include "base/uncleared_vector.h"
#include "base/worker_threads.h"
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
    "near, black far, stretched over the depth found. Only the stereogram is judged: plain "
    "borders, window frames, title bars\n"
    "and guide bands are left out, as is any part whose depth could not be read: in a PNG these\n"
    "pixels are transparent (grey+alpha, alpha 0), in a PGM they are written as far.\n"
    "A result is written only when it is trusted (90% of the stereogram read, its rows\n"
    "agreeing, more than one depth); otherwise one line says why and the status is 2.\n"
    "IN is at most 16384 pixels wide.\n"
    "\n"
    "  -o, --output FILE     where the picture goes (required): .png or .pgm by the name (.ppm\n"
    "                        or .pam too); '-' is standard output (PNG)\n"
    "  --anaglyph            a red/cyan picture for 3D glasses instead of the depth map\n"
    "  --cross-eyed          IN is made for crossed eyes\n"
    "  --eye-separation L    the distance between the eyes IN was made for, such as 2.5in or\n"
    "                        64mm; with --dpi it gives true depth (default: twice the far\n"
    "                        plane's repeat)\n"
    "  --dpi N               the resolution IN was made for (default 100)\n"
    "  --depth F             the depth range IN was made with, as a fraction of the viewing\n"
    "                        distance, over 0 and at most 1 (default 0.3333)\n"
    "  --bits N              8 (default) or 16 bits a sample of the depth map (not PPM)\n"
    "  --force               write the best guess even when it is not trusted, with a warning\n"
    "  --verbose             say on standard error what was found: the separations, the share\n"
    "                        of the stereogram read and the confidence\n"
    "  --threads N           rows computed on N threads (default: every core)\n"
    "  -h, --help            this text\n";

// Pictures over this size are refused before they are read whole into memory: 8192 x 8192.
constexpr std::int64_t max_reveal_pixels = std::int64_t{1} << 26;
// Each row's matching holds its width times the candidate separations: wider rows are refused.
constexpr std::int64_t max_reveal_width = 16384;

struct RevealArguments {
  bool help = false;
  std::string input;
  std::string output;
  bool anaglyph = false;
  bool cross_eyed = false;
  bool force = false;
  bool verbose = false;
  int bits = 8;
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
    const bool flag =
        name == "--anaglyph" || name == "--cross-eyed" || name == "--force" || name == "--verbose";
    const bool valued = name == "--output" || name == "--eye-separation" || name == "--dpi" ||
                        name == "--depth" || name == "--threads" || name == "--bits";
    if (!flag && !valued) return "unknown option '" + shown(arg) + "'";
    if (std::find(seen.begin(), seen.end(), name) != seen.end())
      return std::string(name) + " given twice";
    seen.push_back(name);
    if (flag) {
      if (value) return std::string(name) + " takes no value";
      (name == "--anaglyph"     ? out.anaglyph
       : name == "--cross-eyed" ? out.cross_eyed
       : name == "--force"      ? out.force
                                : out.verbose) = true;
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
    } else if (name == "--bits") {
      if (*value != "8" && *value != "16") return bad + "8 or 16";
      out.bits = *value == "16" ? 16 : 8;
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

// Calls work(from, to) for parts covering [0, count) on up to `threads` threads.
template <typename Work>
void for_parts(std::size_t count, int threads, const Work& work) {
  const auto parts = static_cast<std::size_t>(std::max(1, threads));
  run_on_threads(threads, [&](int i) {
    work(count * static_cast<std::size_t>(i) / parts, count * (i + std::size_t{1}) / parts);
  });
}

// The depth map's samples, 8 or 16 bits, most significant byte first: in a PNG grey then alpha
// (0 where unknown); in Netpbm grey alone, unknown written as far (0).
UnclearedVector<std::uint8_t> depth_pixels(const RevealResult& result, ImageFormat format, int bits,
                                           int threads) {
  const std::size_t pixels = result.depth.size();
  const bool alpha = format == ImageFormat::png;
  const int per_pixel = (alpha ? 2 : 1) * bits / 8;
  UnclearedVector<std::uint8_t> out(pixels * per_pixel);
  for_parts(pixels, threads, [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      const bool known = result.known[i] != 0;
      std::uint8_t* p = out.data() + i * per_pixel;
      if (bits == 8) {
        p[0] = known ? result.depth[i] : 0;
        if (alpha) p[1] = known ? 255 : 0;
      } else {
        const std::uint16_t v = known ? result.depth16[i] : 0;
        p[0] = static_cast<std::uint8_t>(v >> 8);
        p[1] = static_cast<std::uint8_t>(v);
        if (alpha) p[2] = p[3] = known ? 255 : 0;
      }
    }
  });
  return out;
}

int fail(const std::string& message) {
  std::fprintf(stderr, "rdot_stereogram: reveal: %s\n", message.c_str());
  return 2;
}

// The command after its arguments are read; throws std::bad_alloc when memory runs out.
int reveal(const RevealArguments& a) {
  const std::optional<ImageFormat> named = format_from_extension(a.output);
  if (!named && a.output != "-")
    return fail("-o '" + shown(a.output) + "': name ends in .png or .pgm (or .ppm, .pam)");
  const ImageFormat format = named.value_or(ImageFormat::png);
  if (a.anaglyph && format == ImageFormat::pgm)
    return fail("--anaglyph makes a colour picture: name OUT .png, .ppm or .pam");
  if (a.bits == 16 && (format == ImageFormat::ppm || a.anaglyph))
    return fail("--bits 16 is for a grey depth map: name OUT .png, .pgm or .pam");
  // Fail on an unwritable target, or the input itself, before the work.
  const std::vector<std::string> inputs = {a.input};
  if (a.output != "-") {
    const PendingFile probe(a.output, {.inputs = inputs});
    if (!probe.ok()) return fail(probe.error());
  }
  try {
    const int threads = thread_count(a.threads);
    start_threads(threads);  // ready by the time the picture is read
    const RasterImage image =
        read_image_file(a.input, {.max_pixels = max_reveal_pixels, .max_width = max_reveal_width});
    UnclearedVector<std::uint8_t> samples(image.samples.size());
    for_parts(samples.size(), threads, [&](std::size_t from, std::size_t to) {
      const unsigned top = image.max_value;
      for (std::size_t i = from; i < to; ++i)
        samples[i] = static_cast<std::uint8_t>(
            top == 255 ? image.samples[i] : (image.samples[i] * 255u + top / 2) / top);
    });
    const PictureView picture{image.width, image.height, image.channels, samples};

    RevealOptions options;
    options.cross_eyed = a.cross_eyed;
    options.depth_fraction = a.depth_fraction;
    if (a.eye_separation_inches || a.dpi)
      options.eye_separation = a.eye_separation_inches.value_or(2.5) * a.dpi.value_or(100);
    options.threads = threads;
    options.force = a.force;
    options.sixteen_bits = a.bits == 16;
    const RevealResult result = reveal_depth(picture, options);
    const std::string name = a.input == "-" ? "standard input" : a.input;
    if (!result.refusal.empty()) return fail(shown(name) + ": " + result.refusal);
    if (a.verbose) {
      std::fprintf(stderr,
                   "rdot_stereogram: reveal: separations %.1f to %.1f pixels (far plane %d); "
                   "stereogram %d x %d at (%d, %d); %.1f%% of it read; confidence %.2f\n",
                   result.narrowest, result.widest, result.far_separation, result.region_width,
                   result.region_height, result.region_x, result.region_y, 100 * result.read_share,
                   result.confidence);
    }
    if (!result.warning.empty()) {
      std::fprintf(stderr,
                   "rdot_stereogram: reveal: warning: %s; the best guess written (--force)\n",
                   result.warning.c_str());
    }

    ImageMetadata metadata;
    if (a.dpi) metadata.dpi = *a.dpi;
    // PNG unless the name asks for Netpbm; compressed in bands on all the threads (the bytes do
    // not depend on how many).
    const std::vector<std::uint8_t> anaglyph =
        a.anaglyph ? make_anaglyph(picture, result) : std::vector<std::uint8_t>();
    const UnclearedVector<std::uint8_t> depth = a.anaglyph
                                                    ? UnclearedVector<std::uint8_t>()
                                                    : depth_pixels(result, format, a.bits, threads);
    const std::span<const std::uint8_t> pixels =
        a.anaglyph ? std::span<const std::uint8_t>(anaglyph) : std::span<const std::uint8_t>(depth);
    const bool alpha = format == ImageFormat::png;
    const PixelKind kind = a.anaglyph    ? PixelKind::rgb
                           : a.bits == 8 ? (alpha ? PixelKind::grey_alpha : PixelKind::grey)
                                         : (alpha ? PixelKind::grey_alpha16 : PixelKind::grey16);
    const ImageView view{result.width, result.height, kind, {}, pixels};
    const std::string error =
        write_image(a.output, format, view, metadata, options.threads, inputs);
    if (!error.empty()) return fail(error);
  } catch (const ImageError& error) {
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
