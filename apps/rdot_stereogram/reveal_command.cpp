/*
 * Turns the arguments of a reveal run into a written depth map or red/cyan picture. The arguments
 * are parsed into one plain struct, which the command then only reads. Animated input is handed on
 * to reveal_animation; a still picture is checked against the output format, read, brought to 8
 * bits a sample, given to reveal_depth and packed into the byte layout the chosen format needs.
 * Refusals are thrown as Error, and those for a still picture come before write_image is called.
 * The pixel packing and the pixel kind told to write_image are chosen apart and must agree.
 */
#include "reveal_command.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/uncleared_vector.h"
#include "base/worker_threads.h"
#include "command_edge.h"
#include "make_options.h"
#include "option_parser.h"
#include "platform/image_read.h"
#include "platform/image_write.h"
#include "platform/pending_file.h"
#include "reveal_animation.h"
#include "sirds/reveal.h"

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
    "                        (of an animation, a frame with no depth found is written flat)\n"
    "  --verbose             say on standard error what was found: the separations, the share\n"
    "                        of the stereogram read and the confidence\n"
    "  --threads N           rows computed on N threads (default: every core)\n"
    "  -h, --help            this text\n";

// Pictures over this size are refused before they are read whole into memory: 8192 x 8192.
constexpr std::int64_t max_reveal_pixels = std::int64_t{1} << 26;
// Each row's matching holds its width times the candidate separations: wider rows are refused.
constexpr std::int64_t max_reveal_width = 16384;

// What one run was asked for, with the defaults for options not given. The two optionals stay
// empty unless given, because reveal passes on an eye separation in pixels only when at least one
// of them was set.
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

// Parses the arguments after "reveal"; throws Error for arguments it refuses.
RevealArguments parse_reveal_arguments(std::span<const std::string_view> args) {
  // The handlers below write into out and have_input by reference while parser.parse runs, so both
  // must outlive the parser, and nothing in them is final before parse returns.
  RevealArguments out;
  // Kept apart from input being empty, so that an empty operand still counts as the one input and
  // a second operand after it is refused.
  bool have_input = false;
  using Value = const OptionValue&;
  OptionParser parser;
  parser
      .final_flag(
          "--help", [&] { out.help = true; }, "-h")
      .option(
          "--output",
          [&](Value value) {
            if (value.text.empty()) value.refuse("an empty file name");
            out.output = std::string(value.text);
          },
          "-o")
      .flag("--anaglyph", [&] { out.anaglyph = true; })
      .flag("--cross-eyed", [&] { out.cross_eyed = true; })
      .flag("--force", [&] { out.force = true; })
      .flag("--verbose", [&] { out.verbose = true; })
      .option("--eye-separation",
              [&](Value value) {
                // The length is held in inches whatever unit was typed: 64mm is 64 / 25.4, about
                // 2.52 inches.
                const std::optional<double> inches = parse_length_inches(value.text);
                if (!inches || *inches <= 0 || *inches > 20)
                  value.refuse("a length such as 2.5in or 64mm (at most 20in)");
                out.eye_separation_inches = inches;
              })
      .option("--dpi",
              [&](Value value) {
                const std::optional<double> dpi = parse_number<double>(value.text);
                if (!dpi || *dpi < 1 || *dpi > 10000) value.refuse("a resolution from 1 to 10000");
                out.dpi = dpi;
              })
      .option("--bits",
              [&](Value value) {
                // The text itself is compared, so only the exact spellings 8 and 16 pass; "08" is
                // refused. Later code relies on bits being one of these two.
                if (value.text != "8" && value.text != "16") value.refuse("8 or 16");
                out.bits = value.text == "16" ? 16 : 8;
              })
      .option("--depth",
              [&](Value value) {
                const std::optional<double> depth = parse_number<double>(value.text);
                if (!depth || *depth <= 0 || *depth > 1)
                  value.refuse("a fraction over 0 and at most 1");
                out.depth_fraction = *depth;
              })
      .option("--threads", [&](Value value) { out.threads = value.whole_number(1, 1024); })
      .operands([&](std::string_view input) {
        if (have_input) throw Error("more than one input: " + quoted_argument(input));
        out.input = std::string(input);
        have_input = true;
      });
  parser.parse(args);
  // Help is answered before the checks for a missing input and output, so that --help works alone.
  if (out.help) return out;
  if (!have_input) throw Error("no input stereogram");
  if (!parser.given("--output")) throw Error("no output: give -o FILE");
  return out;
}

// Calls work(from, to) for parts covering [0, count) on up to `threads` threads.
template <typename Work>
void for_parts(std::size_t count, int threads, const Work& work) {
  // Part i runs from count * i / parts to count * (i + 1) / parts, so each part starts where the
  // one before it ended and the last ends at count. With 10 items on 4 threads the parts are [0,
  // 2), [2, 5), [5, 7) and [7, 10). With fewer items than threads some parts are empty, which work
  // must accept.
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
  // Bytes a pixel: 2 for an 8-bit PNG, 4 for a 16-bit one, 1 and 2 for the other formats. The
  // pixel kind chosen in reveal must match this layout.
  const int per_pixel = (alpha ? 2 : 1) * bits / 8;
  UnclearedVector<std::uint8_t> out(pixels * per_pixel);
  // The loop fills all per_pixel bytes of each pixel, known or not, so no byte depends on what the
  // new buffer held. The parts do not overlap, so the threads need no lock.
  for_parts(pixels, threads, [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      const bool known = result.known[i] != 0;
      std::uint8_t* p = out.data() + i * per_pixel;
      if (bits == 8) {
        p[0] = known ? result.depth[i] : 0;
        if (alpha) p[1] = known ? 255 : 0;
      } else {
        // depth16 is read only here, for 16 bits; reveal sets options.sixteen_bits by the same
        // test. A sample of 0xABCD is stored as 0xAB, then 0xCD.
        const std::uint16_t v = known ? result.depth16[i] : 0;
        p[0] = static_cast<std::uint8_t>(v >> 8);
        p[1] = static_cast<std::uint8_t>(v);
        if (alpha) p[2] = p[3] = known ? 255 : 0;
      }
    }
  });
  return out;
}

// The command after its arguments are read; throws Error for input it refuses.
int reveal(const RevealArguments& a) {
  if (a.help) {
    std::fwrite(reveal_usage.data(), 1, reveal_usage.size(), stdout);
    return 0;
  }
  // Standard input is never tried as an animation; it goes down the still picture path. This
  // branch comes before the checks on the output's name, since those know only the still formats.
  if (a.input != "-" && is_animated_input(a.input)) {
    if (a.anaglyph) throw Error("--anaglyph is for still pictures, not the animation " + a.input);
    RevealOptions options;
    options.cross_eyed = a.cross_eyed;
    options.depth_fraction = a.depth_fraction;
    // The separation in pixels is inches times dots an inch, and either half may be missing: --dpi
    // 300 alone gives 2.5 * 300 = 750, --eye-separation 3in alone gives 3 * 100 = 300. With
    // neither given the option keeps its own default.
    if (a.eye_separation_inches || a.dpi)
      options.eye_separation = a.eye_separation_inches.value_or(2.5) * a.dpi.value_or(100);
    options.threads = thread_count(a.threads);
    reveal_animation(a.input, a.output, options, a.force);
    return 0;
  }
  // Empty when the name has no known extension. That is accepted only for "-", which then falls
  // back to PNG below.
  const std::optional<ImageFormat> named = format_from_extension(a.output);
  if (!named && a.output != "-")
    throw Error("-o " + quoted_argument(a.output) + ": name ends in .png or .pgm (or .ppm, .pam)");
  const ImageFormat format = named.value_or(ImageFormat::png);
  // These two checks keep the later choice of pixel kind simple: an anaglyph is never sent to a
  // grey-only format, and 16 bits is never combined with colour.
  if (a.anaglyph && format == ImageFormat::pgm)
    throw Error("--anaglyph makes a colour picture: name OUT .png, .ppm or .pam");
  if (a.bits == 16 && (format == ImageFormat::ppm || a.anaglyph))
    throw Error("--bits 16 is for a grey depth map: name OUT .png, .pgm or .pam");
  // Fail on an unwritable target, or the input itself, before the work.
  const std::vector<std::string> inputs = {a.input};
  if (a.output != "-") {
    // The probe lives only inside this block, so it is gone before the picture is read;
    // write_image is later given the target and the inputs afresh.
    const PendingFile probe(a.output, {.inputs = inputs});
  }
  const int threads = thread_count(a.threads);
  start_threads(threads);  // ready by the time the picture is read
  // Both limits apply: a picture of the full 16384 pixels in width may be at most 4096 high, as
  // 16384 * 4096 is 2^26.
  const RasterImage image =
      read_image_file(a.input, {.max_pixels = max_reveal_pixels, .max_width = max_reveal_width});
  UnclearedVector<std::uint8_t> samples(image.samples.size());
  for_parts(samples.size(), threads, [&](std::size_t from, std::size_t to) {
    // Samples are scaled from 0..top to 0..255, rounded to nearest by adding top / 2 before the
    // division. With top 15, a sample of 7 gives (1785 + 7) / 15 = 119. The largest 16-bit
    // product, 65535 * 255, still fits in 32 bits.
    const unsigned top = image.max_value;
    for (std::size_t i = from; i < to; ++i)
      samples[i] = static_cast<std::uint8_t>(
          top == 255 ? image.samples[i] : (image.samples[i] * 255u + top / 2) / top);
  });
  // The view refers to samples without owning them, and make_anaglyph uses it again after
  // reveal_depth, so samples must stay alive and unchanged until then.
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
  // Thrown before anything is written, so a refused stereogram leaves no output.
  if (!result.refusal.empty()) throw Error(shortened(name) + ": " + result.refusal);
  // The report and the warning go to standard error because standard output may be carrying the
  // picture itself.
  if (a.verbose) {
    std::fprintf(stderr,
                 "rdot_stereogram: reveal: separations %.1f to %.1f pixels (far plane %d); "
                 "stereogram %d x %d at (%d, %d); %.1f%% of it read; confidence %.2f\n",
                 result.narrowest, result.widest, result.far_separation, result.region_width,
                 result.region_height, result.region_x, result.region_y, 100 * result.read_share,
                 result.confidence);
  }
  if (!result.warning.empty()) {
    std::fprintf(stderr, "rdot_stereogram: reveal: warning: %s; the best guess written (--force)\n",
                 result.warning.c_str());
  }

  ImageMetadata metadata;
  // Only a resolution the user gave is recorded; the 100 assumed for the eye separation above is
  // not.
  if (a.dpi) metadata.dpi = *a.dpi;
  // PNG unless the name asks for Netpbm; compressed in bands on all the threads (the bytes do
  // not depend on how many).
  const std::vector<std::uint8_t> anaglyph =
      a.anaglyph ? make_anaglyph(picture, result) : std::vector<std::uint8_t>();
  // Only one of the two buffers is filled. Both are named variables because pixels below merely
  // points into the chosen one, which must live until write_image returns.
  const UnclearedVector<std::uint8_t> depth =
      a.anaglyph ? UnclearedVector<std::uint8_t>() : depth_pixels(result, format, a.bits, threads);
  const std::span<const std::uint8_t> pixels =
      a.anaglyph ? std::span<const std::uint8_t>(anaglyph) : std::span<const std::uint8_t>(depth);
  const bool alpha = format == ImageFormat::png;
  // Tells write_image how the bytes are laid out. A 16-bit PNG is grey_alpha16, the 4 bytes a
  // pixel that depth_pixels packed; a 16-bit PGM is grey16, 2 bytes.
  const PixelKind kind = a.anaglyph    ? PixelKind::rgb
                         : a.bits == 8 ? (alpha ? PixelKind::grey_alpha : PixelKind::grey)
                                       : (alpha ? PixelKind::grey_alpha16 : PixelKind::grey16);
  const ImageView view{result.width, result.height, kind, {}, pixels};
  write_image(a.output, format, view, metadata, options.threads, inputs);
  return 0;
}

}  // namespace

int run_reveal(std::span<const std::string_view> args) {
  constexpr CommandEdge edge{"rdot_stereogram: reveal", "rdot_stereogram reveal --help"};
  // Parsing is passed as a callable and not done here, so that an Error from bad arguments is
  // thrown inside run_command, like one from reveal.
  return run_command(
      edge, [&] { return parse_reveal_arguments(args); }, reveal);
}

}  // namespace rdot
