// The program's operations on the memory-only host, one benchmark each, and the allocation count
// of a whole build. Run by hand (see the README's Performance section), never by ctest.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "allocation_counter.h"
#include "display/graphics_screen.h"
#include "display/text_and_keyboard.h"
#include "platform/headless_host.h"
#include "process/run.h"
#include "program/background_tile.h"
#include "program/depth_map.h"
#include "program/program_flow.h"
#include "program/stereogram_builder.h"

namespace rdot {
namespace {

constexpr ClockReading noon{12, 0, 0, 0};

// A display in mode 7 on a memory-only host.
struct Screen {
  Screen() { set_screen_mode(*display, 7); }
  HeadlessHost host{noon};
  std::unique_ptr<Display> display = std::make_unique<Display>(host, host);
};

// The state just before the build in a run at noon that accepts the first tile: the tile drawn,
// the depth map loaded.
struct ReadyToBuild : Screen {
  ReadyToBuild() {
    program->parameters = settled_parameters();
    seed_from_clock(program->random, *display);
    generate_tile(program->parameters, program->random, program->tile, *display);
    load_depth_map(program->number_list, program->depth_map, program->max_depth);
  }
  std::unique_ptr<ProgramState> program = std::make_unique<ProgramState>();

  void build() {
    build_stereogram(program->parameters, program->tile, program->depth_map, program->max_depth,
                     program->strip_buffer, program->random, *display);
  }
};

// Points walk the whole screen (and, for a quarter of them, past its bottom edge) so that no
// single cache line or branch pattern flatters the figure.
void BM_set_pixel(benchmark::State& state) {
  Screen screen;
  int x = 0, y = 0, colour = 0;
  for (auto _ : state) {
    set_pixel(*screen.display, x, y, static_cast<std::int16_t>(colour));
    if (++x == screen_width) {
      x = 0;
      if (++y == screen_height + 50) y = 0;
    }
    colour = (colour + 7) & 15;
  }
  benchmark::DoNotOptimize(screen.display->frame.data());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_set_pixel);

// One point again and again: the first and last pixel of the frame buffer and a point below the
// screen (ignored, but it becomes the last point). Equal times show that the position does not
// matter.
void BM_set_pixel_at(benchmark::State& state) {
  static constexpr double points[][2] = {{0, 0}, {319, 199}, {160, 219}};
  const auto [x, y] = points[state.range(0)];
  Screen screen;
  for (auto _ : state) {
    set_pixel(*screen.display, x, y, 12);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_set_pixel_at)->DenseRange(0, 2);

void BM_get_pixel(benchmark::State& state) {
  Screen screen;
  int x = 0, y = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(get_pixel(*screen.display, x, y));
    if (++x == screen_width) {
      x = 0;
      if (++y == screen_height + 50) y = 0;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_get_pixel);

// One glyph cell drawn per call; the cursor is put back before the row ends, so no scrolling.
void BM_put_char(benchmark::State& state) {
  Screen screen;
  Display& display = *screen.display;
  std::uint8_t code = 32;
  for (auto _ : state) {
    if (display.cursor.column > text_columns_graphics) display.cursor = {1, 1};
    put_char(display, code);
    code = code == 255 ? 32 : code + 1;
  }
  benchmark::DoNotOptimize(display.frame.data());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_put_char);

// The heading's first line: 32 characters and a line end. The cursor goes back to the top row
// before it reaches the bottom, so no scrolling.
void BM_print_line(benchmark::State& state) {
  Screen screen;
  Display& display = *screen.display;
  for (auto _ : state) {
    if (display.cursor.row >= viewport_last_row) display.cursor = {1, 1};
    print_line(display, " Generator of random background ");
  }
  benchmark::DoNotOptimize(display.frame.data());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_print_line);

// Arg 0: a poll that finds no key; arg 1: a poll that takes one ordinary key.
void BM_poll_key(benchmark::State& state) {
  Screen screen;
  Display& display = *screen.display;
  const bool with_key = state.range(0) != 0;
  for (auto _ : state) {
    if (with_key) display.keys.push({'x', 0x2D});
    benchmark::DoNotOptimize(poll_key(display));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_poll_key)->Arg(0)->Arg(1);

void BM_draw_colour(benchmark::State& state) {
  ProgramState program;
  program.parameters = settled_parameters();
  for (auto _ : state)
    benchmark::DoNotOptimize(draw_colour(program.parameters, program.random));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_draw_colour);

// One tile trial's drawing: 1280 draws and 1280 pixels.
void BM_generate_tile(benchmark::State& state) {
  ReadyToBuild ready;
  for (auto _ : state)
    generate_tile(ready.program->parameters, ready.program->random, ready.program->tile,
                  *ready.display);
  benchmark::DoNotOptimize(ready.display->frame.data());
  state.SetItemsProcessed(state.iterations() * tile_columns * tile_rows);
}
BENCHMARK(BM_generate_tile);

// The whole build: clear, tiling and reshaping by depth. Each iteration redraws the same picture
// (the build clears first), with the random source running on.
void BM_build_stereogram(benchmark::State& state) {
  ReadyToBuild ready;
  for (auto _ : state)
    ready.build();
  benchmark::DoNotOptimize(ready.display->frame.data());
}
BENCHMARK(BM_build_stereogram)->Unit(benchmark::kMicrosecond);

// From seeding to the viewing wait, on a fresh display with one space typed, as rdot_render runs.
void BM_headless_run(benchmark::State& state) {
  for (auto _ : state) {
    HeadlessHost host(noon);
    auto display = std::make_unique<Display>(host, host);
    display->keys.push({' ', 0x39});
    const RunResult result = run_program(*display, {});
    if (result.outcome != RunOutcome::early_end ||
        result.end_reason != EndReason::stopped_at_wait) {
      state.SkipWithError("the run did not stop at the viewing wait");
      break;
    }
    benchmark::DoNotOptimize(display->frame.data());
  }
}
BENCHMARK(BM_headless_run)->Unit(benchmark::kMicrosecond);

// Allocations made by one whole build: every pixel call in it must allocate nothing. Reported as
// the counter "allocations_per_build"; any allocation marks the benchmark as failed.
void BM_build_allocations(benchmark::State& state) {
  ReadyToBuild ready;
  std::uint64_t allocations = 0;
  for (auto _ : state) {
    const std::uint64_t before = bench::allocations_so_far();
    ready.build();
    allocations += bench::allocations_so_far() - before;
  }
  state.counters["allocations_per_build"] =
      benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
  if (allocations != 0) state.SkipWithError("the build allocated");
}
BENCHMARK(BM_build_allocations)->Unit(benchmark::kMicrosecond);

// The same count for a whole headless run, whose key strings are short enough to stay inside
// std::string's own storage. The run's one allocation is the display made for it (the program
// keeps its screen on the heap because it is large).
void BM_run_allocations(benchmark::State& state) {
  std::uint64_t allocations = 0;
  for (auto _ : state) {
    const std::uint64_t before = bench::allocations_so_far();
    HeadlessHost host(noon);
    auto display = std::make_unique<Display>(host, host);
    display->keys.push({' ', 0x39});
    run_program(*display, {});
    allocations += bench::allocations_so_far() - before;
  }
  state.counters["allocations_per_run"] =
      benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_run_allocations)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace rdot

BENCHMARK_MAIN();
