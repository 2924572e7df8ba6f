// The driver's tile trials through the memory-only host: which keys accept, reject or are not
// seen, counted by the tiles drawn.

#include <optional>
#include <vector>

#include "base/run_error.h"
#include "display/text_and_keyboard.h"
#include "picture_fixture.h"
#include "run_error.h"

namespace rdot {
namespace {

constexpr ClockReading noon{12, 0, 0, 0};

// The tile the k-th trial draws after seeding from the clock.
Tile tile_of_trial(const ClockReading& clock, int trial) {
  HeadlessHost host(clock);
  Display display(host, host);
  set_screen_mode(display, 7);
  ProgramState program;
  program.parameters = settled_parameters();
  seed_from_clock(program.random, display);
  for (int k = 0; k < trial; ++k)
    generate_tile(program.parameters, program.random, program.tile, display);
  return program.tile;
}

struct Outcome {
  bool stopped = false;  // a key wait found no key left
  ProgramState program;
};

void run_with_keys(Outcome& outcome, Display& display, const std::vector<KeyPair>& keys) {
  for (const KeyPair& key : keys)
    display.keys.push(key);
  const std::optional<EndReason> end =
      testing::run_end_of([&] { run_program_flow(outcome.program, display); });
  if (end) {
    EXPECT_EQ(*end, EndReason::stopped_at_wait);
    outcome.stopped = true;
  }
}

TEST(DriverTest, SpaceAcceptsOtherKeyStringsRejectAndDroppedKeysAreNotSeen) {
  struct Case {
    const char* name;
    std::vector<KeyPair> keys;
    int trials;
  };
  constexpr KeyPair space{32, 0x39};
  const Case cases[] = {
      {"space", {space}, 1},
      {"space without scan code", {{32, 0}}, 1},
      {"Enter", {{13, 0x1C}, space}, 2},
      {"Escape", {{27, 0x01}, space}, 2},
      {"letter", {{'x', 0x2D}, space}, 2},
      {"Ctrl+C", {{3, 0x2E}, space}, 2},
      {"F1", {{0, 59}, space}, 2},
      {"Up with 224", {{224, 0x48}, space}, 2},
      {"three rejections", {{'a', 0}, {0, 0x50}, {13, 0x1C}, space}, 4},
      {"break key", {{0, 0}, space}, 1},
      {"character 253", {{253, 0}, space}, 1},
      {"Ctrl+Up", {{0, 0x8D}, space}, 1},
      {"Ctrl+Up with 224", {{224, 0x8D}, space}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeadlessHost host(noon);
    Display display(host, host);
    Outcome outcome;
    run_with_keys(outcome, display, c.keys);

    // Accepted: the depth map was loaded and the run stopped at the viewing wait, with the tile
    // of the last trial.
    EXPECT_TRUE(outcome.stopped);
    EXPECT_EQ(outcome.program.max_depth, 2);
    EXPECT_EQ(outcome.program.last_key, " ");
    EXPECT_EQ(outcome.program.tile.cells, tile_of_trial(noon, c.trials).cells);
    EXPECT_TRUE(display.keys.empty());
  }
}

// Without an accepting key the run stops at a trial's wait, after exactly 1280 draws per trial,
// with the headings and the preview of the last trial on the screen.
TEST(DriverTest, StopsAtTheTrialWaitWhenNoKeyAccepts) {
  struct Case {
    const char* name;
    std::vector<KeyPair> keys;
    int trials;
  };
  const Case cases[] = {
      {"no key", {}, 1},
      {"only dropped keys", {{0, 0}, {253, 0}, {0, 0x8D}}, 1},
      {"two rejections", {{'x', 0}, {0, 59}}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeadlessHost host(noon);
    Display display(host, host);
    Outcome outcome;
    run_with_keys(outcome, display, c.keys);

    EXPECT_TRUE(outcome.stopped);
    EXPECT_EQ(outcome.program.max_depth, 0) << "the depth map is loaded only after acceptance";
    RandomState seeded;
    seed_random(seeded, time_of_day_seconds(12, 0, 0, 0));
    EXPECT_EQ(outcome.program.random.state, advanced(seeded, 1280 * c.trials).state);
    const Tile tile = tile_of_trial(noon, c.trials);
    EXPECT_EQ(outcome.program.tile.cells, tile.cells);
    for (int x = 0; x < 32; ++x) {
      for (int y = 0; y < 40; ++y)
        ASSERT_EQ(pixel_at(display, x + 20, y + 70), tile.at(x, y));
    }
    // The first heading line: " Generator of random background " from column 1 of row 1, so the
    // cell of its 'G' (column 2) is not blank, and row 3 is the empty line.
    bool g_drawn = false;
    for (int y = 0; y < 8; ++y) {
      for (int x = 8; x < 16; ++x)
        g_drawn |= pixel_at(display, x, y) == 15;
    }
    EXPECT_TRUE(g_drawn);
    for (int y = 16; y < 24; ++y) {
      for (int x = 0; x < screen_width; ++x)
        ASSERT_EQ(pixel_at(display, x, y), 0);
    }
  }
}

// Any key ends the viewing: the run reaches its end in text mode; the frame buffer keeps the
// stereogram with its markers.
TEST(DriverTest, AnyKeyAfterTheBuildEndsTheRunInTextMode) {
  HeadlessHost host(noon);
  Display display(host, host);
  Outcome outcome;
  run_with_keys(outcome, display, {{32, 0x39}, {0, 59}});

  EXPECT_FALSE(outcome.stopped);
  EXPECT_EQ(display.mode, 0);
  EXPECT_EQ(display.characters.columns, 40);
  EXPECT_EQ(outcome.program.last_key, std::string("\0;", 2));

  HeadlessHost stop_host(noon);
  Display stopped(stop_host, stop_host);
  Outcome at_wait;
  run_with_keys(at_wait, stopped, {{32, 0x39}});
  EXPECT_TRUE(at_wait.stopped);
  EXPECT_EQ(stopped.mode, 7);
  EXPECT_EQ(display.frame, stopped.frame);
}

}  // namespace
}  // namespace rdot
