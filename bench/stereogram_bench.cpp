// Stereograms of a sphere over a plane, the speed comparison's depth map: the engine alone, then
// the PNG and PAM encoders, each at 1920 x 1080 and 3840 x 2160, on one thread and on all cores;
// and the picture made and deflated band by band as make streams it, up to 8K.
// tools/stereogram_speed runs the whole command against pamstereogram; tools/poster_speed against
// it and a floor program from 1080p to an A0 poster at 600 dpi.

#include <benchmark/benchmark.h>

#include <cmath>
#include <thread>

#include "platform/image_write.h"
#include "sirds/stereogram.h"
#include "sphere_depth.h"

namespace {

int all_cores() {
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

rdot::StereogramSettings settings_for(int threads) {
  rdot::StereogramSettings settings;
  settings.dpi = 72;
  settings.seed = 1;
  settings.threads = threads;
  return settings;
}

class NullSink final : public rdot::ByteSink {
 public:
  bool write(std::span<const std::uint8_t> bytes) override {
    size += bytes.size();
    return true;
  }
  std::size_t size = 0;
};

void BM_make(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const rdot::DepthField depth = rdot::bench::sphere_over_plane(width, width * 9 / 16);
  rdot::ColourChoice colours;
  colours.dots = rdot::program_dot_mix();
  const rdot::StereogramSettings settings = settings_for(state.range(1) ? all_cores() : 1);
  for (auto _ : state)
    benchmark::DoNotOptimize(rdot::make_stereogram(depth, colours, settings));
  state.SetItemsProcessed(state.iterations() * depth.width * depth.height);
}
BENCHMARK(BM_make)
    ->ArgsProduct({{1920, 3840}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_encode(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const rdot::DepthField depth = rdot::bench::sphere_over_plane(width, width * 9 / 16);
  rdot::ColourChoice colours;
  colours.dots = rdot::program_dot_mix();
  const rdot::StereogramImage picture =
      rdot::make_stereogram(depth, colours, settings_for(all_cores()));
  const rdot::ImageView view{picture.width, picture.height, rdot::PixelKind::indexed,
                             picture.palette, picture.pixels};
  const bool png = state.range(1) != 0;
  const int threads = state.range(2) ? all_cores() : 1;
  std::size_t size = 0;
  for (auto _ : state) {
    NullSink sink;
    if (png)
      rdot::encode_png(sink, view, {}, threads);
    else
      rdot::encode_netpbm(sink, view, rdot::ImageFormat::pam);
    size = sink.size;
  }
  state.counters["bytes"] = static_cast<double>(size);
  state.SetItemsProcessed(state.iterations() * picture.width * picture.height);
}
// Arguments: width, PNG (1) or PAM (0), all cores (1) or one thread (0).
BENCHMARK(BM_encode)
    ->ArgsProduct({{1920, 3840}, {1}, {0, 1}})
    ->Args({3840, 0, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

namespace {

// make's inner path: depth rows from the field, bands made on the workers and deflated to PNG as
// they are finished, written in order (to a sink that only counts).
void BM_streamed_png(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const rdot::DepthField depth = rdot::bench::sphere_over_plane(width, width * 9 / 16);
  rdot::ColourChoice colours;
  colours.dots = rdot::program_dot_mix();
  rdot::StereogramSettings settings = settings_for(state.range(1) ? all_cores() : 1);
  settings.guides = rdot::GuidePlace::none;
  const rdot::PictureLayout layout = rdot::picture_layout(colours, settings);
  std::size_t size = 0;
  for (auto _ : state) {
    rdot::BandEncoder encoder(rdot::ImageFormat::png,
                              {depth.width, depth.height, rdot::PixelKind::indexed, layout.palette},
                              {});
    const int in_flight = settings.threads + 4;
    encoder.reserve(in_flight, settings.threads);
    NullSink sink;
    struct Bands final : rdot::PictureBands {
      rdot::BandEncoder& encoder;
      NullSink& sink;
      Bands(rdot::BandEncoder& e, NullSink& s) : encoder(e), sink(s) {}
      void encode(int band, int worker, std::span<const std::uint8_t> pixels) override {
        encoder.encode(band, worker, pixels);
      }
      bool write_next() override { return encoder.write_next(sink); }
    } bands(encoder, sink);
    rdot::FieldRows rows(depth);
    rdot::stream_stereogram(depth.width, depth.height, rows, colours, settings, encoder.band_rows(),
                            in_flight, bands);
    size = sink.size;
  }
  state.counters["bytes"] = static_cast<double>(size);
  state.SetItemsProcessed(state.iterations() * depth.width * depth.height);
}
// Arguments: width (16:9), all cores (1) or one thread (0).
BENCHMARK(BM_streamed_png)
    ->ArgsProduct({{1920, 3840, 7680}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
