// The work of one frame of rdot_stereogram view, without the window: the stereogram of a depth
// map at the window's size made and turned into window pixels, as a key or a resize asks, at
// 1920 x 1080 on all cores. tools/view_costs measures the whole of it in a window under Xvfb.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <thread>

#include "view_frames.h"

namespace {

int all_cores() {
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// A sphere over a slope as a binary PGM of the given size, in the temporary directory.
std::string write_map(int width, int height) {
  const std::string path = std::string(P_tmpdir) + "/rdot_view_bench_" + std::to_string(getpid()) +
                           "_" + std::to_string(width) + ".pgm";
  std::string bytes = "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const double dx = (x - width / 2.0) / (height / 3.0),
                   dy = (y - height / 2.0) / (height / 3.0);
      const double r2 = dx * dx + dy * dy;
      bytes += static_cast<char>(r2 < 1 ? 100 + 155 * std::sqrt(1 - r2) : 90 * x / width);
    }
  std::FILE* file = std::fopen(path.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
  return path;
}

// range(0): 0 the built-in map, else a map file that many pixels wide (16:9), resampled to the
// frame when its size differs. The key alternates the depth, as + and - do.
void BM_view_frame(benchmark::State& state) {
  rdot::ViewState view;
  view.seed = 1;
  std::string path;
  if (state.range(0) > 0) {
    const int width = static_cast<int>(state.range(0));
    path = write_map(width, width * 9 / 16);
    view.depth_path = path;
  }
  rdot::ViewPictures pictures(all_cores());
  pictures.make_frame(view, 1920, 1080);  // the file is read once, as in the window
  bool deeper = false;
  for (auto _ : state) {
    view.depth_fraction = deeper ? 0.35 : 0.3;
    deeper = !deeper;
    benchmark::DoNotOptimize(pictures.make_frame(view, 1920, 1080));
  }
  if (!path.empty()) std::remove(path.c_str());
}
BENCHMARK(BM_view_frame)
    ->Arg(0)
    ->Arg(1920)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// r: the depth that reveal recovers from the frame.
void BM_view_reveal_frame(benchmark::State& state) {
  rdot::ViewState view;
  view.seed = 1;
  view.show_depth = true;
  rdot::ViewPictures pictures(all_cores());
  for (auto _ : state)
    benchmark::DoNotOptimize(pictures.make_frame(view, 1920, 1080));
}
BENCHMARK(BM_view_reveal_frame)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
