// The mesh rasteriser: a UV sphere of about a million triangles rendered to a 3840 x 2160 depth
// map, on one thread and on all cores. (Loading a model is the loader program's work: time
// `rdot_stereogram depth` on a file of the same mesh to see both.)

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

#include "model/depth_render.h"

namespace {

std::vector<rdot::Triangle> sphere(int rings, int segments) {
  std::vector<rdot::Triangle> out;
  const auto at = [&](int ring, int segment) {
    const double theta = std::numbers::pi * ring / rings;
    const double phi = 2 * std::numbers::pi * segment / segments;
    return rdot::Vertex{static_cast<float>(std::sin(theta) * std::cos(phi)),
                        static_cast<float>(std::cos(theta)),
                        static_cast<float>(std::sin(theta) * std::sin(phi))};
  };
  for (int r = 0; r < rings; ++r)
    for (int s = 0; s < segments; ++s) {
      out.push_back({at(r, s), at(r + 1, s), at(r + 1, s + 1)});
      out.push_back({at(r, s), at(r + 1, s + 1), at(r, s + 1)});
    }
  return out;
}

void BM_render_depth(benchmark::State& state) {
  static const std::vector<rdot::Triangle> mesh = sphere(500, 1000);  // 1,000,000 triangles
  rdot::DepthView view;
  view.width = 3840;
  view.height = 2160;
  view.rotate_degrees[0] = 20;
  view.threads = state.range(0) ? static_cast<int>(state.range(0))
                                : static_cast<int>(std::thread::hardware_concurrency());
  for (auto _ : state)
    benchmark::DoNotOptimize(rdot::render_depth(mesh, view));
  state.counters["triangles"] = static_cast<double>(mesh.size());
}
BENCHMARK(BM_render_depth)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
