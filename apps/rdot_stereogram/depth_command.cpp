/*
 * Turns a 3D model into a 16-bit grey depth picture from the command line. run_depth gives
 * run_command a parser and an action: parse_depth_arguments fills a DepthArguments through option
 * callbacks, and depth does the work from that record. The work goes in a fixed order, with the
 * checks of the output's format and target ahead of the costly steps of loading the model,
 * rendering and writing. Both steps report bad input by throwing Error, not by a return value.
 */
#include "depth_command.h"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "command_edge.h"
#include "make_options.h"
#include "model/depth_render.h"
#include "model_options.h"
#include "option_parser.h"
#include "platform/image_write.h"
#include "platform/model_loader.h"
#include "platform/pending_file.h"

namespace rdot {
namespace {

// A depth map of at most this many pixels (2 bytes each, and 4 more for a band in flight).
constexpr std::int64_t max_depth_pixels = std::int64_t{1} << 28;

// The help prints this text, then model_view_usage, then depth_usage_tail. The limits named here
// repeat the checks in the --size handler and must change with them.
constexpr std::string_view depth_usage_head =
    "Usage: rdot_stereogram depth MODEL -o OUT [OPTIONS]\n"
    "\n"
    "Renders the depth map of the 3D model MODEL (STL, OBJ, PLY, glTF/GLB, OFF, 3MF, FBX,\n"
    "COLLADA, 3DS and the other formats Assimp reads) as a 16-bit grey picture, white near, for\n"
    "'rdot_stereogram make'. The model is centred and fitted to the picture, its aspect kept.\n"
    "OUT is PNG, or PGM or PAM by its extension; '-' is standard output (PNG).\n"
    "\n"
    "  -o, --output FILE     where the picture goes (required)\n"
    "  --size WxH            the picture's size in pixels (default 1280x800; each side at most\n"
    "                        65535, at most 268435456 pixels)\n";
constexpr std::string_view depth_usage_tail =
    "  --threads N           rows rendered on N threads (default: every core)\n"
    "  -h, --help            this text\n"
    "\n"
    "A model of at most 20000000 triangles and 2 GiB is read in a child process\n"
    "(rdot_model_loader), which opens the files it refers to only in the model's own folder.\n"
    "Memory: about 200 bytes a triangle and 6 bytes a pixel.\n";

constexpr CommandEdge depth_edge{"rdot_stereogram: depth", "rdot_stereogram depth --help"};

// Defaults stand for options not given: threads 0 means that --threads was absent, since the
// option itself takes 1 to 1024.
struct DepthArguments {
  bool help = false;
  std::string model;
  std::string output;
  DepthView view;
  int threads = 0;
};

DepthArguments parse_depth_arguments(std::span<const std::string_view> args) {
  DepthArguments out;
  bool have_model = false;
  OptionParser parser;
  parser
      .final_flag(
          "--help", [&] { out.help = true; }, "-h")
      .option(
          "--output",
          [&](const OptionValue& value) {
            if (value.text.empty()) value.refuse("an empty file name");
            out.output = std::string(value.text);
          },
          "-o")
      .option("--size",
              [&](const OptionValue& value) {
                // For 1280x800 the x is at 4, with 1280 before it and 800 after it. Without an x
                // the height stays empty and the value is refused below.
                const std::size_t x = value.text.find('x');
                const std::optional<int> w = parse_number<int>(value.text.substr(0, x));
                const std::optional<int> h = x == std::string_view::npos
                                                 ? std::nullopt
                                                 : parse_number<int>(value.text.substr(x + 1));
                // Both numbers are tested for presence before they are read. The product is taken
                // in 64 bits: 65535x65535 passes the side limits but is 4294836225, too large for
                // an int and over the pixel limit.
                if (!w || !h || *w < 1 || *h < 1 || *w > 65535 || *h > 65535 ||
                    std::int64_t{*w} * *h > max_depth_pixels)
                  value.refuse("WIDTHxHEIGHT, each from 1 to 65535, at most 268435456 pixels");
                out.view.width = *w;
                out.view.height = *h;
              })
      .option("--threads",
              [&](const OptionValue& value) { out.threads = value.whole_number(1, 1024); })
      .operands([&](std::string_view model) {
        // A flag, not an empty name, records that a model was given, so an empty operand counts as
        // one too.
        if (have_model) throw Error("more than one model: " + quoted_argument(model));
        out.model = std::string(model);
        have_model = true;
      });
  add_model_view_options(parser, out.view);
  parser.parse(args);
  // Help returns before the checks for missing arguments, so --help works without a model or an
  // output.
  if (out.help) return out;
  if (!have_model) throw Error("no model");
  if (!parser.given("--output")) throw Error("no output: give -o FILE");
  return out;
}

int depth(const DepthArguments& a) {
  if (a.help) {
    std::fwrite(depth_usage_head.data(), 1, depth_usage_head.size(), stdout);
    std::fwrite(model_view_usage.data(), 1, model_view_usage.size(), stdout);
    std::fwrite(depth_usage_tail.data(), 1, depth_usage_tail.size(), stdout);
    return 0;
  }
  const std::optional<ImageFormat> named = format_from_extension(a.output);
  if (a.output != "-" && (!named || *named == ImageFormat::ppm))
    throw Error(shortened(a.output) + ": name OUT .png, .pgm or .pam");
  // Only standard output can get here without a named format, and it is written as PNG.
  const ImageFormat format = named.value_or(ImageFormat::png);
  // Fail on an unwritable target, or the model itself, before the work.
  if (a.output != "-") {
    const PendingFile probe(a.output, {.inputs = {a.model}});
  }
  const std::vector<Triangle> triangles = load_model(a.model);
  DepthView view = a.view;
  view.threads = thread_count(a.threads);
  const std::vector<std::uint16_t> depth = render_depth(triangles, view);
  std::vector<std::uint8_t> bytes(depth.size() * 2);
  for (std::size_t i = 0; i < depth.size(); ++i) {
    // High byte first, the order of 16-bit samples in PNG and PGM: 0x1234 becomes 0x12, 0x34.
    bytes[2 * i] = static_cast<std::uint8_t>(depth[i] >> 8);
    bytes[2 * i + 1] = static_cast<std::uint8_t>(depth[i]);
  }
  ImageMetadata metadata;
  metadata.texts.push_back({"Software", std::string("rdot_stereogram ") + RDOT_VERSION});
  const ImageView picture{view.width, view.height, PixelKind::grey16, {}, bytes};
  write_image(a.output, format, picture, metadata, view.threads, {a.model});
  return 0;
}

}  // namespace

int run_depth(std::span<const std::string_view> args) {
  return run_command(
      depth_edge, [&] { return parse_depth_arguments(args); }, depth);
}

}  // namespace rdot
