// The runs of pixel operations against the single calls they stand for: the same frame, last point,
// frame version and operations left, and the same progress reports, each seeing the same state,
// wherever the run lies on or off the screen and wherever a report falls inside it.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/run_error.h"
#include "display/graphics_screen.h"
#include "display/pixel_runs.h"
#include "platform/headless_host.h"

namespace rdot {
namespace {

// Every test but the last builds a Pair of displays in the same state, drives one with a run call
// and the other with a loop of set_pixel or get_pixel, then calls expect_same. The loop defines
// what the run must do, so its order and the entries it skips matter as much as the pixels.
// RecordingScreen turns each progress report into a Seen, so that both sides' reports compare as
// lists, number and order included. The last test uses one bare display and checks for the throw.
struct Seen {
  std::uint64_t frame_hash, version;
  std::int16_t x, y;
  friend bool operator==(const Seen&, const Seen&) = default;
};

class RecordingScreen : public HeadlessHost {
 public:
  HostStatus drawing_progress(const ScreenView& view, KeyQueue& keys) override {
    std::uint64_t hash = 14695981039346656037u;
    for (const std::uint8_t byte : view.frame)
      hash = (hash ^ byte) * 1099511628211u;
    // The last point is read through watched while the run is still under way, so a run that set
    // it only at its end would differ here even if the final displays agree.
    reports.push_back({hash, view.frame_version, watched->last_point.x, watched->last_point.y});
    return HeadlessHost::drawing_progress(view, keys);
  }
  // Not owned. drawing_progress reads through it without a check, so it must be set before the
  // first report.
  const Display* watched = nullptr;
  std::vector<Seen> reports;
};

// Two displays in mode 7 with the same picture and the same operations left until a report: one
// for the run, one for the single calls.
struct Pair {
  explicit Pair(std::uint32_t until) {
    for (Side* side : {&run, &single}) {
      side->screen.watched = side->display.get();
      set_screen_mode(*side->display, 7);
      // Neighbouring pixels differ (0, 7, 1, 8 from the top left), so a pixel written in the wrong
      // place is likely to show.
      for (int i = 0; i < 64000; ++i)
        side->display->frame[i] = static_cast<std::uint8_t>(i * 7 % 13);
      // Set last, so that nothing done during the set-up counts towards the first report.
      side->display->pixel_ops_until_progress = until;
    }
  }
  struct Side {
    // Declared before display, whose initialiser uses it: members are built in this order and
    // destroyed in reverse.
    RecordingScreen screen;
    std::unique_ptr<Display> display = std::make_unique<Display>(screen, screen);
  };
  void expect_same() const {
    const Display& a = *run.display;
    const Display& b = *single.display;
    EXPECT_EQ(a.frame, b.frame);
    EXPECT_EQ(a.last_point.x, b.last_point.x);
    EXPECT_EQ(a.last_point.y, b.last_point.y);
    EXPECT_EQ(a.frame_version, b.frame_version);
    EXPECT_EQ(a.pixel_ops_until_progress, b.pixel_ops_until_progress);
    EXPECT_EQ(run.screen.reports, single.screen.reports);
  }
  Side run, single;
};

// For a run of 40 operations, 7 falls inside it, 40 equals its length and 64 lies past its end.
constexpr std::uint32_t untils[] = {1, 7, 40, 64};

TEST(PixelRunsTest, ColumnsMatchSingleCallsOnAndOffTheScreen) {
  // (5, 180) x 40 has 20 rows on the screen and 20 below it; (319, -3) x 10 starts three rows
  // above the last column's top.
  const struct {
    int x, y, length;
  } cases[] = {{5, 10, 40},   {5, 180, 40}, {0, 0, 100}, {-1, 10, 5},
               {319, -3, 10}, {400, 0, 3},  {7, 199, 1}, {7, 210, 8}};
  for (const auto& c : cases) {
    for (const std::uint32_t until : untils) {
      SCOPED_TRACE(testing::Message() << "(" << c.x << ", " << c.y << ") x " << c.length
                                      << ", report after " << until);
      Pair pair(until);
      std::vector<std::uint8_t> colours(c.length);
      for (int i = 0; i < c.length; ++i)
        colours[i] = static_cast<std::uint8_t>((i * 5 + 3) % 16);
      set_pixel_column(*pair.run.display, c.x, c.y, colours);
      for (int i = 0; i < c.length; ++i)
        set_pixel(*pair.single.display, c.x, c.y + i, colours[i]);
      pair.expect_same();
    }
  }
}

TEST(PixelRunsTest, BlocksOfColumnsMatchSingleCalls) {
  const struct {
    int x, y, columns, height;
  } cases[] = {{20, 20, 32, 40}, {244, 180, 32, 40}, {20, -10, 8, 40},
               {300, 0, 32, 10}, {-5, 3, 8, 4},      {0, 0, 3, 1}};
  for (const auto& c : cases) {
    for (const std::uint32_t until : untils) {
      SCOPED_TRACE(testing::Message() << "(" << c.x << ", " << c.y << ") " << c.columns << " x "
                                      << c.height << ", report after " << until);
      Pair pair(until);
      // Distance between the starts of two columns in colours, so no height may exceed it. With
      // height 10, column 2, row 1 is entry 2 * 40 + 1 = 81, colour 12; stepping by the height
      // would read entry 21, colour 8.
      constexpr int stride = 40;
      std::vector<std::uint8_t> colours(c.columns * stride);
      for (std::size_t i = 0; i < colours.size(); ++i)
        colours[i] = static_cast<std::uint8_t>((i * 11 + 1) % 16);
      set_pixel_columns(*pair.run.display, c.x, c.y, colours, stride, c.columns, c.height);
      for (int column = 0; column < c.columns; ++column) {
        for (int i = 0; i < c.height; ++i)
          set_pixel(*pair.single.display, c.x + column, c.y + i, colours[column * stride + i]);
      }
      pair.expect_same();
    }
  }
}

TEST(PixelRunsTest, MaskedRunsMatchSingleCallsForTheEntriesPresent) {
  std::vector<std::int16_t> entries(32);
  // Entries 1, 6, 11 and so on to 31 are absent. A length of 32 thus ends in a gap, with entry 30
  // the last one plotted, while a length of 30 ends on an entry that is present.
  for (int i = 0; i < 32; ++i)
    entries[i] = i % 5 == 1 || i == 31 ? -1 : static_cast<std::int16_t>(i * 3 % 16);
  entries[4] = 16;   // plots as 15
  entries[9] = 256;  // plots as 0
  const struct {
    int x, y, length;
  } cases[] = {{20, 30, 32}, {20, 30, 30},  {244, 179, 28}, {300, 5, 32},
               {-3, 5, 32},  {40, 200, 32}, {40, 5, 0}};
  for (const auto& c : cases) {
    for (const std::uint32_t until : untils) {
      SCOPED_TRACE(testing::Message() << "(" << c.x << ", " << c.y << ") length " << c.length
                                      << ", report after " << until);
      Pair pair(until);
      set_pixel_run(*pair.run.display, c.x, c.y, pixel_run(entries), c.length);
      for (int i = 0; i < c.length; ++i) {
        if (entries[i] != -1) set_pixel(*pair.single.display, c.x + i, c.y, entries[i]);
      }
      pair.expect_same();
    }
  }
}

// Copies of a run along a row, as the stamps of one strip into the strips further right: whole
// copies, a last one cut by the end, periods shorter than the run (copies overlap), and rows
// that leave the screen.
TEST(PixelRunsTest, CopiesOfARunMatchSingleCalls) {
  std::array<std::uint8_t, 32> bytes;
  for (int i = 0; i < 32; ++i)
    bytes[i] = i % 3 == 2 || i >= 28 ? 0xFF : static_cast<std::uint8_t>((i * 7 + 2) % 16);
  const struct {
    int x, y, copies, period, end_x;
  } cases[] = {{54, 30, 6, 32, 276}, {244, 30, 1, 32, 276}, {60, 199, 7, 32, 300},
               {30, 5, 4, 20, 200},  {30, 5, 4, 32, 100},   {300, 5, 2, 32, 400},
               {-10, 5, 3, 32, 100}, {40, 200, 2, 32, 276}, {40, 5, 0, 32, 276},
               {40, 5, 3, 32, 41}};
  for (const auto& c : cases) {
    for (const std::uint32_t until : untils) {
      SCOPED_TRACE(testing::Message()
                   << "(" << c.x << ", " << c.y << ") " << c.copies << " copies every " << c.period
                   << " to " << c.end_x << ", report after " << until);
      Pair pair(until);
      const PixelRun run = pixel_run_of_bytes(bytes);
      set_pixel_run_copies(*pair.run.display, c.x, c.y, run, c.copies, c.period, c.end_x);
      for (int k = 0; k < c.copies; ++k) {
        const int x = c.x + k * c.period;
        // end_x is exclusive: from x 30 to 100 with period 32, the third copy starts at 94 and
        // keeps 6 bytes, and the fourth starts at 126 and draws nothing.
        for (int i = 0; i < 32 && x + i < c.end_x; ++i) {
          // Where copies overlap, a later one writes over the earlier, but its gaps let the
          // earlier show. From x 30 with period 20, x 51 ends as 9 from the second copy and x 52
          // keeps 12 from the first.
          if (bytes[i] != 0xFF) set_pixel(*pair.single.display, x + i, c.y, bytes[i]);
        }
      }
      pair.expect_same();
    }
  }
}

TEST(PixelRunsTest, CountedReadsReportAsSingleReadsDo) {
  for (const int count : {0, 1, 63, 64, 130}) {
    for (const std::uint32_t until : untils) {
      SCOPED_TRACE(testing::Message() << count << " reads, report after " << until);
      Pair pair(until);
      // The counted call is given no coordinates, so the positions of the single reads must not
      // show in anything expect_same compares.
      count_pixel_reads(*pair.run.display, count);
      for (int i = 0; i < count; ++i)
        get_pixel(*pair.single.display, i % 320, 0);
      pair.expect_same();
    }
  }
}

// In mode 0 a run raises error 5 before it changes anything, as its first single call would.
TEST(PixelRunsTest, RunsInTextModeRaiseIllegalFunctionCall) {
  HeadlessHost host;
  Display display(host, host);
  const std::uint8_t colours[3] = {1, 2, 3};
  EXPECT_THROW(set_pixel_column(display, 0, 0, colours), RunError);
  const std::int16_t entries[2] = {4, 5};
  EXPECT_THROW(set_pixel_run(display, 0, 0, pixel_run(entries), 2), RunError);
  // A full interval still left shows that neither throwing call counted an operation first.
  EXPECT_EQ(display.pixel_ops_until_progress, Display::progress_interval);
}

}  // namespace
}  // namespace rdot
