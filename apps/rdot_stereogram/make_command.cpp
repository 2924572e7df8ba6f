#include "make_command.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "base/worker_threads.h"
#include "command_edge.h"
#include "make_animation.h"
#include "make_inputs.h"
#include "make_options.h"
#include "platform/image_write.h"
#include "platform/pending_file.h"
#include "sirds/stereogram.h"

namespace rdot {
namespace {

// The whole command after parsing; throws Error with one line for bad input.
void make_picture(const MakeOptions& o) {
  const std::uint64_t seed =
      o.seed
          ? *o.seed
          : static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
  StereogramSettings settings = stereogram_settings_of(o, seed, thread_count(o.threads));

  const ImageFormat format = o.format == OutputFormat::pam   ? ImageFormat::pam
                             : o.format == OutputFormat::ppm ? ImageFormat::ppm
                             : o.format == OutputFormat::png
                                 ? ImageFormat::png
                                 : format_from_extension(o.output_path).value_or(ImageFormat::png);
  if (format == ImageFormat::pgm) {
    throw Error("cannot write " + o.output_path + ": PGM holds grey pictures only");
  }
  // Fail on an unwritable target, or one that is an input, before the work. (Standard output is
  // only checked by writing.)
  std::vector<std::string> inputs;
  for (const auto& input : {o.depth_path, o.pattern_path, o.texture_path})
    if (input) inputs.push_back(*input);
  if (o.output_path != "-") {
    const PendingFile probe(o.output_path, {.inputs = inputs});
  }

  DepthInput depth(o);
  const int width = depth.width(), height = depth.height();
  const double asked_period = far_period(settings);
  check_geometry(o, settings, width, height, "picture",
                 o.planes ? "lower FAR in --planes" : "lower --dpi or --eye-separation");
  const double period = far_period(settings);
  const ColourChoice colours = load_colours(o, period, width, height);

  ImageMetadata metadata;
  metadata.dpi = o.dpi;
  metadata.max_value = o.max_value;
  metadata.texts.push_back({"rdot_stereogram", picture_arguments(o, seed)});
  metadata.texts.push_back({"Software", std::string("rdot_stereogram ") + RDOT_VERSION});
  const PictureLayout layout = picture_layout(colours, settings);
  BandEncoder encoder(
      format, {width, height, layout.indexed ? PixelKind::indexed : PixelKind::rgb, layout.palette},
      metadata);

  // As many threads as asked for, but no more than the memory bound allows: each holds its
  // working rows, a band of pixels and the band's encoding, 24 MB for all the threads; rows so
  // wide that two threads' would not fit in that may take 16 bytes a pixel of the picture.
  const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  const std::size_t per_thread = row_maker_bytes(width, colours, settings) +
                                 encoder.worker_bytes() + encoder.band_bytes() +
                                 static_cast<std::size_t>(encoder.band_rows()) * width * 3;
  std::size_t budget = std::size_t{24} << 20;
  if (2 * per_thread > budget) budget = std::max(budget, 16 * pixels);
  // A thread costs its start and its fresh memory (about a megabyte, faulted in on its first
  // band): it pays for itself over a few bands, so a small picture gets one thread for every
  // five bands, two at least (a 4K picture six, 1080p two).
  const int useful = std::max(std::min(2, encoder.band_count()), encoder.band_count() / 5);
  settings.threads = static_cast<int>(std::clamp<std::size_t>(
      budget / std::max<std::size_t>(per_thread, 1), 1,
      std::min(settings.threads, o.threads > 0 ? encoder.band_count() : useful)));
  // They start while this one reads the first bands' depth.
  start_threads(settings.threads);
  // Three times as many bands in flight as threads, so that a band held up (its thread waiting
  // for a core) holds up no other thread; at most 16 MB of depth rows unless a band alone is
  // larger.
  const std::size_t band_depth = static_cast<std::size_t>(encoder.band_rows()) * width * 2;
  const int in_flight = static_cast<int>(std::clamp<std::size_t>(
      (std::size_t{16} << 20) / band_depth, 2, 3 * static_cast<std::size_t>(settings.threads) + 4));
  encoder.reserve(in_flight, settings.threads);

  if (o.verbose) {
    std::fprintf(
        stderr,
        "rdot_stereogram: seed %llu, %d x %d pixels, eye separation %d pixels, far-plane period "
        "%.2f, %d thread(s)\n",
        static_cast<unsigned long long>(seed), width, height,
        eye_separation_pixels(settings) / settings.oversample, period, settings.threads);
    if (period != asked_period) {
      std::fprintf(stderr,
                   "rdot_stereogram: --tileable: far-plane period %.2f changed to %.2f, which "
                   "divides the width %d%s\n",
                   asked_period, period, width, settings.oversample > 1 ? " oversampled" : "");
    }
  }

  PendingFile file(o.output_path, {.inputs = inputs});
  BufferedFileSink sink(file);
  struct Bands final : PictureBands {
    BandEncoder& encoder;
    BufferedFileSink& sink;
    Bands(BandEncoder& e, BufferedFileSink& s) : encoder(e), sink(s) {}
    void encode(int band, int worker, std::span<const std::uint8_t> pixels) override {
      encoder.encode(band, worker, pixels);
    }
    bool write_next() override { return encoder.write_next(sink); }
  } bands(encoder, sink);
  const bool written = stream_stereogram(width, height, depth, colours, settings,
                                         encoder.band_rows(), in_flight, bands);
  if (!written) file.fail("encoding failed");
  sink.flush();
  file.commit();
}

}  // namespace

int run_make(std::span<const std::string_view> args) {
  const CommandEdge edge{"rdot_stereogram: make", "rdot_stereogram make --help"};
  return run_command(
      edge, [&] { return parse_make_options(args); },
      [](const MakeOptions& options) {
        if (options.help) {
          const std::string_view usage = make_usage();
          std::fwrite(usage.data(), 1, usage.size(), stdout);
        } else if (wants_animation(options)) {
          make_animation(options);
        } else {
          make_picture(options);
        }
        return 0;
      });
}

}  // namespace rdot
