// Frames of an animation at 1920 x 1080: a sphere moving 4 pixels a frame over a plane. The
// coherent frame (dot sources, then the stereogram with its chains recoloured) against the still
// of the same map, and the dot sources alone, on all cores.

#include <benchmark/benchmark.h>

#include <thread>

#include "sirds/coherent_frames.h"
#include "sphere_depth.h"

namespace {

int all_cores() {
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// The sphere of sphere_over_plane moved right by shift pixels (the plane coming in at the left).
rdot::DepthField moved(const rdot::DepthField& field, int shift) {
  rdot::DepthField out = field;
  for (int y = 0; y < field.height; ++y)
    for (int x = 0; x < field.width; ++x)
      out.values[static_cast<std::size_t>(y) * field.width + x] =
          x >= shift ? field.at(x - shift, y) : 0;
  return out;
}

struct Frames {
  rdot::DepthField before = rdot::bench::sphere_over_plane(1920, 1080);
  rdot::DepthField after = moved(before, 4);
  rdot::ColourChoice colours;
  rdot::StereogramSettings settings;
  rdot::FrameDots dots;
  Frames() {
    colours.dots = rdot::program_dot_mix();
    settings.dpi = 72;
    settings.seed = 1;
    settings.threads = all_cores();
    rdot::make_first_frame(before, colours, settings, &dots);
  }
};

void BM_still_frame(benchmark::State& state) {
  const Frames f;
  for (auto _ : state)
    benchmark::DoNotOptimize(rdot::make_stereogram(f.after, f.colours, f.settings));
}
BENCHMARK(BM_still_frame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_coherent_frame(benchmark::State& state) {
  const Frames f;
  rdot::FrameDots next;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        rdot::make_coherent_frame(f.before, f.dots, f.after, f.colours, f.settings, &next));
  }
}
BENCHMARK(BM_coherent_frame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_dot_sources(benchmark::State& state) {
  const Frames f;
  for (auto _ : state)
    benchmark::DoNotOptimize(rdot::dot_sources(f.before, f.after, f.settings.threads));
}
BENCHMARK(BM_dot_sources)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
BENCHMARK_MAIN();
