// Revealing the depth of a stereogram of a sphere over a plane (made by the stereogram engine,
// random dots of the program's mix, 72 dpi), at 1920 x 1080 and 3840 x 2160, on one thread and on
// all cores. tools/reveal_speed times the whole command.

#include <benchmark/benchmark.h>

#include <cmath>
#include <thread>
#include <vector>

#include "sirds/reveal.h"
#include "sirds/stereogram.h"
#include "sphere_depth.h"

namespace {

// The stereogram as RGB samples.
std::vector<std::uint8_t> stereogram_rgb(int width) {
  rdot::ColourChoice colours;
  colours.dots = rdot::program_dot_mix();
  rdot::StereogramSettings settings;
  settings.dpi = 72;
  settings.seed = 1;
  settings.threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const rdot::StereogramImage image = rdot::make_stereogram(
      rdot::bench::sphere_over_plane(width, width * 9 / 16), colours, settings);
  if (!image.indexed) return {image.pixels.begin(), image.pixels.end()};
  std::vector<std::uint8_t> rgb;
  rgb.reserve(image.pixels.size() * 3);
  for (const std::uint8_t index : image.pixels) {
    const rdot::Rgb c = image.palette[index];
    rgb.insert(rgb.end(), {c.red, c.green, c.blue});
  }
  return rgb;
}

void BM_reveal(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const std::vector<std::uint8_t> rgb = stereogram_rgb(width);
  const rdot::PictureView picture{width, width * 9 / 16, 3, rgb};
  rdot::RevealOptions options;
  options.threads =
      state.range(1) ? static_cast<int>(std::max(1u, std::thread::hardware_concurrency())) : 1;
  for (auto _ : state) {
    const rdot::RevealResult result = rdot::reveal_depth(picture, options);
    if (!result.refusal.empty()) state.SkipWithError(result.refusal.c_str());
    benchmark::DoNotOptimize(result.depth.data());
  }
  state.SetItemsProcessed(state.iterations() * picture.width * picture.height);
}
// Arguments: width, then 0 for one thread or 1 for all cores.
BENCHMARK(BM_reveal)
    ->Args({1920, 0})
    ->Args({1920, 1})
    ->Args({3840, 0})
    ->Args({3840, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
