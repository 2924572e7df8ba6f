#include "depth_command.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "make_options.h"
#include "model/depth_render.h"
#include "model_options.h"
#include "platform/image_write.h"
#include "platform/model_loader.h"
#include "platform/pending_file.h"

namespace rdot {
namespace {

// A depth map of at most this many pixels (2 bytes each, and 4 more for a band in flight).
constexpr std::int64_t max_depth_pixels = std::int64_t{1} << 28;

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

struct DepthArguments {
  bool help = false;
  std::string model;
  std::string output;
  DepthView view;
  int threads = 0;
};

std::string shown(std::string_view text) {
  return printable_text(text.substr(0, 64)) + (text.size() > 64 ? "..." : "");
}

std::optional<int> whole_number(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string parse_depth_arguments(std::span<const std::string_view> args, DepthArguments& out) {
  std::vector<std::string_view> seen;
  bool have_model = false, have_output = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg == "-h" || arg == "--help") {
      out.help = true;
      return "";
    }
    if (!arg.starts_with("-")) {
      if (have_model) return "more than one model: '" + shown(arg) + "'";
      out.model = std::string(arg);
      have_model = true;
      continue;
    }
    std::optional<std::string_view> value;
    if (const std::size_t equals = arg.find('='); arg.starts_with("--") && equals != arg.npos) {
      value = arg.substr(equals + 1);
      arg = arg.substr(0, equals);
    }
    const std::string_view name = arg == "-o" ? "--output" : arg;
    if (name != "--output" && name != "--size" && name != "--threads" &&
        !is_model_view_option(name))
      return "unknown option '" + shown(arg) + "'";
    if (std::find(seen.begin(), seen.end(), name) != seen.end())
      return std::string(name) + " given twice";
    seen.push_back(name);
    if (!value) {
      if (i + 1 == args.size()) return std::string(name) + " needs a value";
      value = args[++i];
    }
    const std::string bad = std::string(name) + " '" + shown(*value) + "': ";
    if (name == "--output") {
      if (value->empty()) return bad + "an empty file name";
      out.output = std::string(*value);
      have_output = true;
    } else if (name == "--size") {
      const std::size_t x = value->find('x');
      const std::optional<int> w = whole_number(value->substr(0, x));
      const std::optional<int> h =
          x == std::string_view::npos ? std::nullopt : whole_number(value->substr(x + 1));
      if (!w || !h || *w < 1 || *h < 1 || *w > 65535 || *h > 65535 ||
          std::int64_t{*w} * *h > max_depth_pixels)
        return bad + "WIDTHxHEIGHT, each from 1 to 65535, at most 268435456 pixels";
      out.view.width = *w;
      out.view.height = *h;
    } else if (name == "--threads") {
      const std::optional<int> threads = whole_number(*value);
      if (!threads || *threads < 1 || *threads > 1024) return bad + "a whole number from 1 to 1024";
      out.threads = *threads;
    } else if (const auto error = apply_model_view_option(name, *value, out.view)) {
      return bad + *error;
    }
  }
  if (!have_model) return "no model";
  if (!have_output) return "no output: give -o FILE";
  return "";
}

int fail(const std::string& message) {
  std::fprintf(stderr, "rdot_stereogram: depth: %s\n", printable_text(message).c_str());
  return 2;
}

}  // namespace

int run_depth(std::span<const std::string_view> args) {
  DepthArguments a;
  if (const std::string error = parse_depth_arguments(args, a); !error.empty())
    return fail(error + " (see rdot_stereogram depth --help)");
  if (a.help) {
    std::fwrite(depth_usage_head.data(), 1, depth_usage_head.size(), stdout);
    std::fwrite(model_view_usage.data(), 1, model_view_usage.size(), stdout);
    std::fwrite(depth_usage_tail.data(), 1, depth_usage_tail.size(), stdout);
    return 0;
  }
  const std::optional<ImageFormat> named = format_from_extension(a.output);
  if (a.output != "-" && (!named || *named == ImageFormat::ppm))
    return fail(shown(a.output) + ": name OUT .png, .pgm or .pam");
  const ImageFormat format = named.value_or(ImageFormat::png);
  try {
    if (a.output != "-") {
      const PendingFile probe(a.output, {.inputs = {a.model}});
      if (!probe.ok()) return fail(probe.error());
    }
    const std::vector<Triangle> triangles = load_model(a.model);
    a.view.threads = thread_count(a.threads);
    const std::vector<std::uint16_t> depth = render_depth(triangles, a.view);
    std::vector<std::uint8_t> bytes(depth.size() * 2);
    for (std::size_t i = 0; i < depth.size(); ++i) {
      bytes[2 * i] = static_cast<std::uint8_t>(depth[i] >> 8);
      bytes[2 * i + 1] = static_cast<std::uint8_t>(depth[i]);
    }
    ImageMetadata metadata;
    metadata.texts.push_back({"Software", std::string("rdot_stereogram ") + RDOT_VERSION});
    const ImageView view{a.view.width, a.view.height, PixelKind::grey16, {}, bytes};
    if (const std::string error =
            write_image(a.output, format, view, metadata, a.view.threads, {a.model});
        !error.empty())
      return fail(error);
  } catch (const ModelError& error) {
    return fail(error.what());
  } catch (const std::bad_alloc&) {
    return fail("not enough memory for this picture");
  } catch (const std::system_error& error) {
    return fail(error.what());
  }
  return 0;
}

}  // namespace rdot
