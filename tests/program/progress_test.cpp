// What the window sees while the program draws: the sequence of progress reports (and presents),
// each with the frame, the frame version and the last point as they stand at that moment. The
// window's pacing and its frames depend on this sequence, so any change in how the stages draw must
// leave it as it is. The expected figures were recorded from the pixel-by-pixel stages.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <ios>
#include <optional>
#include <string>
#include <vector>

#include "base/run_error.h"
#include "display/graphics_screen.h"
#include "platform/headless_host.h"
#include "program/program_flow.h"

namespace rdot {
namespace {

// A 64-bit digest of the frame, eight bytes at a time.
std::uint64_t frame_hash(const FrameBuffer& frame) {
  std::uint64_t hash = 0x9E3779B97F4A7C15u;
  for (std::size_t i = 0; i < frame.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, frame.data() + i, 8);
    hash = (hash ^ word) * 0x100000001B3u;
    hash ^= hash >> 29;
  }
  return hash;
}

// Records every progress report and present into one running digest. The last point is not part
// of the view a screen is handed, so this test's screen reads it from the display it watches.
class RecordingHost : public HeadlessHost {
 public:
  explicit RecordingHost(ClockReading clock) : HeadlessHost(clock) {}

  HostStatus drawing_progress(const ScreenView& view, KeyQueue& keys) override {
    ++reports;
    record('r', view);
    return HeadlessHost::drawing_progress(view, keys);
  }
  void present(const ScreenView& view) override {
    ++presents;
    record('p', view);
    HeadlessHost::present(view);
  }

  void record(char kind, const ScreenView& view) {
    const std::uint64_t values[] = {static_cast<std::uint64_t>(kind),
                                    frame_hash(view.frame),
                                    view.frame_version,
                                    static_cast<std::uint16_t>(watched->last_point.x),
                                    static_cast<std::uint16_t>(watched->last_point.y),
                                    static_cast<std::uint64_t>(view.mode)};
    for (const std::uint64_t value : values)
      digest = (digest ^ value) * 0x100000001B3u;
  }

  const Display* watched = nullptr;
  int reports = 0;
  int presents = 0;
  std::uint64_t digest = 0xCBF29CE484222325u;
};

struct Recorded {
  int reports;
  int presents;
  std::uint64_t digest;
  std::uint32_t ops_until_progress;  // left at the end of the run
};

Recorded record_run(ClockReading clock, const std::string& keys, ProgramState& program) {
  RecordingHost host(clock);
  Display display(host, host);
  host.watched = &display;
  for (const char key : keys)
    display.keys.push({static_cast<std::uint8_t>(key), 0});
  try {
    run_program_flow(program, display);
  } catch (const RunEnd& end) {
    EXPECT_EQ(end.reason, EndReason::stopped_at_wait);
  }
  host.record('e', view_of(display));
  return {host.reports, host.presents, host.digest, display.pixel_ops_until_progress};
}

void expect_recorded(const Recorded& actual, const Recorded& expected) {
  EXPECT_EQ(actual.reports, expected.reports);
  EXPECT_EQ(actual.presents, expected.presents);
  EXPECT_EQ(actual.digest, expected.digest) << std::hex << "0x" << actual.digest;
  EXPECT_EQ(actual.ops_until_progress, expected.ops_until_progress);
}

TEST(ProgressTest, ReportsAreUnchangedForSeveralClocksAndKeys) {
  struct Case {
    ClockReading clock;
    std::string keys;
    Recorded expected;
  };
  const Case cases[] = {
      {{12, 0, 0, 0}, " ", {1717, 3, 0xd23291128dddae, 48}},
      {{23, 59, 59, 99}, "x ", {1737, 4, 0xae4248e33adf749c, 48}},
      {{0, 0, 0, 0}, "ab", {60, 4, 0xac382bba4eda3ee1, 64}},
      {{7, 30, 15, 42}, " q", {1717, 4, 0xef4d94112fae675, 48}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.clock.hours << ":" << c.clock.minutes << " keys '" << c.keys << "'");
    ProgramState program;
    expect_recorded(record_run(c.clock, c.keys, program), c.expected);
  }
}

// A map with deep levels over the whole width: stamps shifted far enough to be cut at the
// picture's right edge, several levels per strip, and strips left empty.
TEST(ProgressTest, ReportsAreUnchangedForADeepMap) {
  static const std::array<std::string, 20> rows = [] {
    std::array<std::string, 20> lines;
    for (int r = 0; r < 20; ++r) {
      for (int c = 0; c < 32; ++c) {
        lines[r] += c == 0 ? " " : ",";
        lines[r] += std::to_string((c * 7 + r * 3) % 11 < 6 ? (c + r) % 6 : 0);
      }
    }
    return lines;
  }();
  static const std::array<std::string_view, 20> views = [] {
    std::array<std::string_view, 20> v;
    for (int r = 0; r < 20; ++r)
      v[r] = rows[r];
    return v;
  }();
  ProgramState program{NumberList(views)};
  expect_recorded(record_run({9, 15, 0, 0}, " ", program), {2554, 3, 0xbfcb27a881eff1b, 32});
  EXPECT_EQ(program.max_depth, 5);
}

}  // namespace
}  // namespace rdot
