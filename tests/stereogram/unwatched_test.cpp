// A screen that does not watch the drawing lets the stages draw in their cheapest order: what the
// run leaves (the frame, the frame version, the last point, the count to the next progress point,
// the random source, the strip buffer, an error) must be exactly what a watched run leaves.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/run_error.h"
#include "platform/headless_host.h"
#include "run_error.h"
#include "stereogram/program_flow.h"
#include "stereogram/stereogram_builder.h"

namespace rdot {
namespace {

// The headless screen, but saying that it watches: the display takes the watched path.
class WatchingHost : public HeadlessHost {
 public:
  using HeadlessHost::HeadlessHost;
  bool watches_drawing() const override { return true; }
};

struct Outcome {
  FrameBuffer frame;
  std::uint64_t frame_version;
  LastPoint last_point;
  std::uint32_t ops_until_progress;
  std::uint32_t random_state;
  StripBuffer strip_buffer;
  std::optional<ErrorCode> error;
  std::optional<EndReason> end;
};

void expect_same(const Outcome& unwatched, const Outcome& watched) {
  EXPECT_TRUE(unwatched.frame == watched.frame);
  EXPECT_EQ(unwatched.frame_version, watched.frame_version);
  EXPECT_EQ(unwatched.last_point.x, watched.last_point.x);
  EXPECT_EQ(unwatched.last_point.y, watched.last_point.y);
  EXPECT_EQ(unwatched.ops_until_progress, watched.ops_until_progress);
  EXPECT_EQ(unwatched.random_state, watched.random_state);
  EXPECT_TRUE(unwatched.strip_buffer == watched.strip_buffer);
  EXPECT_EQ(unwatched.error, watched.error);
  EXPECT_EQ(unwatched.end, watched.end);
}

Outcome outcome_of(const Display& display, const ProgramState& program,
                   std::optional<ErrorCode> error) {
  return {display.frame,
          display.frame_version,
          display.last_point,
          display.pixel_ops_until_progress,
          program.random.state,
          program.strip_buffer,
          error,
          std::nullopt};
}

// The whole program to its end (at the viewing wait, or after it when a key is left).
template <typename Host>
Outcome run_whole(ClockReading clock, const std::string& keys) {
  Host host(clock);
  Display display(host, host);
  ProgramState program;
  for (const char key : keys)
    display.keys.push({static_cast<std::uint8_t>(key), 0});
  std::optional<EndReason> returned;
  const std::optional<EndReason> thrown = testing::run_end_of([&] {
    if (const std::optional<RunEnd> end = run_program_flow(program, display)) {
      returned = end->reason;
    }
  });
  Outcome outcome = outcome_of(display, program, std::nullopt);
  outcome.end = returned ? returned : thrown;
  return outcome;
}

TEST(UnwatchedDrawingTest, WholeRunsEndAsWatchedOnes) {
  struct Case {
    ClockReading clock;
    const char* keys;
  };
  const Case cases[] = {{{12, 0, 0, 0}, " "},
                        {{23, 59, 59, 99}, "x "},
                        {{7, 30, 15, 42}, " q"},
                        {{0, 0, 0, 0}, "ab"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.clock.hours << ":" << c.clock.minutes << " '" << c.keys << "'");
    expect_same(run_whole<HeadlessHost>(c.clock, c.keys), run_whole<WatchingHost>(c.clock, c.keys));
  }
}

// One build on a given map, tile, parameters and display state.
struct BuildCase {
  const char* name;
  int (*level)(int c, int r);  // the map cell's level
  double random_bias;          // the settled one unless set
  int mode;                    // the display's mode at the build
  std::uint32_t ops_until_progress;
};

template <typename Host>
Outcome build_once(const BuildCase& c) {
  Host host;
  Display display(host, host);
  ProgramState program;
  program.parameters = settled_parameters();
  if (c.random_bias != 0) program.parameters.random_bias = c.random_bias;
  std::uint32_t state = 99;
  for (int x = 0; x < tile_columns; ++x) {
    for (int y = 0; y < tile_rows; ++y) {
      state = state * 1103515245u + 12345u;
      program.tile.at(x, y) = static_cast<ColourIndex>((state >> 16) % 16);
    }
  }
  for (int col = 0; col < depth_columns; ++col) {
    for (int row = 0; row < depth_rows; ++row) {
      program.depth_map.at(col, row) = static_cast<std::int16_t>(c.level(col, row));
      program.max_depth = std::max(program.max_depth, program.depth_map.at(col, row));
    }
  }
  if (c.mode == 7) set_screen_mode(display, 7);
  display.pixel_ops_until_progress = c.ops_until_progress;
  const std::optional<ErrorCode> error = testing::run_error_of([&] {
    build_stereogram(program.parameters, program.tile, program.depth_map, program.max_depth,
                     program.strip_buffer, program.random, display);
  });
  return outcome_of(display, program, error);
}

TEST(UnwatchedDrawingTest, BuildsEndAsWatchedOnes) {
  const BuildCase cases[] = {
      // Several levels under each strip, strips with none.
      {"mixed levels",
       [](int col, int row) { return (col * 7 + row * 3) % 11 < 6 ? (col + row) % 6 : 0; }, 0, 7,
       64},
      // Shifts of up to 62: stamps cut at the picture's right edge, the last strip's too.
      {"deep levels", [](int col, int row) { return (col * 5 + row * 11) % 32; }, 0, 7, 17},
      // The last level under every strip and under none.
      {"one deep level", [](int col, int) { return col >= 12 ? 31 : 0; }, 0, 7, 1},
      // Levels of 32 and more take the level-by-level path.
      {"levels above 31", [](int col, int row) { return (col + row) % 3 == 0 ? 40 : 2; }, 0, 7, 5},
      // Draws that overflow: an error part way through the build.
      {"overflowing draws", [](int col, int) { return col % 4; }, 32767.5, 7, 64},
      // Not in graphics mode: error 5 at the first pixel.
      {"text mode", [](int col, int) { return col % 3; }, 0, 0, 33},
  };
  for (const BuildCase& c : cases) {
    SCOPED_TRACE(c.name);
    expect_same(build_once<HeadlessHost>(c), build_once<WatchingHost>(c));
  }
}

}  // namespace
}  // namespace rdot
