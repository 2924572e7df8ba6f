/*
 * Turns an animation into an animation of its depth, one frame at a time. The reader is opened
 * first because its size, rate and frame count fill the settings the writer is opened with. Each
 * frame is then reduced to 8-bit samples, passed to reveal_depth and added to the writer as a grey
 * image, and the writer is finished after the last one. A frame that is refused ends the run with
 * an Error unless force is set.
 */
#include "reveal_animation.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "base/error.h"
#include "command_edge.h"
#include "make_options.h"
#include "platform/animation_read.h"
#include "platform/animation_write.h"

namespace rdot {
namespace {

constexpr std::int64_t max_reveal_pixels = std::int64_t{1} << 26;

}  // namespace

bool is_animated_input(const std::string& path) {
  return animation_kind(path) != AnimationKind::none;
}

void reveal_animation(const std::string& input, const std::string& output,
                      const RevealOptions& options, bool force) {
  // Standard output has no extension to choose a format by, so it gets APNG.
  const std::optional<AnimationFormat> format =
      output == "-" ? AnimationFormat::apng : animation_format_from_extension(output);
  if (!format) {
    throw Error(
        "-o '" + output +
        "': the depth of an animation is written as .png, .gif, .webp, .mp4, .mkv or .webm");
  }
  ImageLimits limits;
  limits.max_pixels = max_reveal_pixels;
  const std::unique_ptr<AnimationReader> reader =
      open_animation_reader(input, animation_kind(input), limits);
  AnimationSettings settings;
  settings.width = reader->width();
  settings.height = reader->height();
  // A reader rate of zero or less falls back to 12 frames per second.
  settings.fps = reader->fps() > 0 ? reader->fps() : 12;
  settings.frame_count = reader->frame_count();
  settings.threads = options.threads;
  settings.inputs = {input};
  const std::size_t dot = output.find_last_of('.');
  // Only video needs the container named: "out.MP4" gives "mp4", lowered by hand for ASCII letters
  // so that the locale plays no part.
  if (*format == AnimationFormat::video && dot != std::string::npos) {
    settings.container = output.substr(dot + 1);
    for (char& c : settings.container)
      c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  const std::unique_ptr<AnimationWriter> writer = open_animation(output, *format, settings);
  RasterImage frame;
  std::vector<std::uint8_t> samples;
  for (int k = 1; reader->next(frame); ++k) {
    samples.resize(frame.samples.size());
    // Scales 0..65535 to 0..255, rounding to nearest by adding half the divisor: 128 gives 0, 129
    // gives 1 and 65535 gives 255.
    for (std::size_t i = 0; i < samples.size(); ++i)
      samples[i] = static_cast<std::uint8_t>((frame.samples[i] * 255u + 32767) / 65535);
    const PictureView picture{frame.width, frame.height, frame.channels, samples};
    RevealOptions frame_options = options;
    // The force argument overrides whatever options.force held.
    frame_options.force = force;
    RevealResult result = reveal_depth(picture, frame_options);
    if (result.refusal.empty() && !result.warning.empty()) {
      std::fprintf(stderr,
                   "rdot_stereogram: reveal: warning: %s: frame %d: %s; the best guess "
                   "written (--force)\n",
                   printable(input, Escapes::hex).c_str(), k,
                   printable(result.warning, Escapes::hex).c_str());
    }
    if (!result.refusal.empty()) {
      const std::string why = input + ": frame " + std::to_string(k) + ": " + result.refusal;
      if (!force) throw Error(why);
      std::fprintf(stderr, "rdot_stereogram: reveal: warning: %s; written flat\n",
                   printable(why, Escapes::hex).c_str());
      // A refused frame is still written, as all zeros, so later frames keep their place in time.
      // The fill is needed because resize zeroes only the elements it adds.
      result.depth.resize(static_cast<std::size_t>(frame.width) * frame.height);
      std::fill(result.depth.begin(), result.depth.end(), std::uint8_t{0});
    }
    const ImageView view{frame.width, frame.height, PixelKind::grey, {}, result.depth};
    writer->add(view);
  }
  writer->finish();
}

}  // namespace rdot
