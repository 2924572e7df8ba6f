// rdot_gen with its window on a private Xvfb: redirected input that ends at each stage, SIGTERM
// and SIGHUP at each stage, the break signals, standard output that fails (which ends the run
// when redirected), and a flood of keys.
#include <signal.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "child.h"

namespace rdot::testing {
namespace {

// One trial's headings and the markers' line as they come out on a redirected standard output.
const std::string headings =
    " Generator of random background \r\n"
    "--------------------------------\r\n"
    "\r\n"
    "    If background is good, press SPACE,\r\n"
    "    else press any other key.\r\n";
const std::string markers = std::string(14, ' ') + "\xB1" + "   " + "\xB1";

class ProgramWindow : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(x.ok()); }

  Launch launch(Stream input, Stream output) const {
    return program_launch(RDOT_GEN_PATH, input, output, x.display());
  }

  // The child's window, moved to the corner and focused so that keys reach it.
  std::string window_of(Child& child) {
    const std::string window = x.find_window(child.pid());
    EXPECT_FALSE(window.empty()) << "no window appeared; stderr: " << child.errors();
    if (!window.empty()) {
      EXPECT_TRUE(x.focus(window));
    }
    return window;
  }

  // Waits until the finished stereogram shows its markers.
  bool wait_for_markers(const std::string& window, Duration bound = 40s) {
    return x.wait_for_stage(window, ShownStage::finished, bound);
  }

  // Waits until the run sits in the tile trial's key wait: the preview is drawn, the heading shown.
  ::testing::AssertionResult wait_for_tile_wait(Child& child, const std::string& window) {
    if (!wait_until_waiting_for_input(child.pid(), 10s)) {
      return ::testing::AssertionFailure() << "the run never waits for a key; " << child.errors();
    }
    if (x.shown_stage(window) != ShownStage::tile_trial) {
      return ::testing::AssertionFailure() << "the key wait does not show the tile trial";
    }
    return ::testing::AssertionSuccess();
  }

  // After the space that accepts the tile: waits until the window shows the stereogram being
  // built, and checks that the run is still drawing (not yet in the viewing's key wait).
  ::testing::AssertionResult wait_for_build(Child& child, const std::string& window) {
    if (!x.wait_for_stage(window, ShownStage::building, 10s)) {
      return ::testing::AssertionFailure() << "no stereogram is being built in the window";
    }
    if (waits_for_input(child.pid())) {
      return ::testing::AssertionFailure() << "the build is already over";
    }
    return ::testing::AssertionSuccess();
  }

  ScratchDirectory scratch;
  XServer x;
};

// Standard input a pipe or a file, standard output a file: the run takes one byte per key wait
// and ends as a normal end where the input ends.
struct InputCase {
  const char* name;
  std::string input;
  Stream input_kind;
  std::string expected_output;
  friend void PrintTo(const InputCase& c, std::ostream* out) { *out << c.name; }
};

class InputEndingAtStage : public ProgramWindow, public ::testing::WithParamInterface<InputCase> {};

TEST_P(InputEndingAtStage, EndsTheRunWhereTheInputEnds) {
  const InputCase& c = GetParam();
  Launch setup = launch(c.input_kind, Stream::file);
  setup.input_bytes = c.input;
  Child child(setup, scratch);
  if (c.input_kind == Stream::pipe) {
    // The window is open before any input arrives, so the run is at its first key wait.
    EXPECT_FALSE(x.find_window(child.pid()).empty()) << child.errors();
    child.write_input(c.input);
    child.close_input();
  }
  EXPECT_EQ(child.wait_exit(60s), "exit 0") << child.errors();
  EXPECT_EQ(child.output_file(), c.expected_output);
  EXPECT_TRUE(x.no_window_named("rdot_gen"));
}

INSTANTIATE_TEST_SUITE_P(
    RedirectedInput, InputEndingAtStage,
    ::testing::Values(InputCase{"EmptyEndsAtTheFirstTileWait", "", Stream::pipe, headings},
                      InputCase{"XEndsAtTheSecondTileWait", "x", Stream::pipe, headings + headings},
                      InputCase{"SpaceEndsDuringTheViewing", " ", Stream::pipe, headings + markers},
                      InputCase{"XSpaceFromAFileRunsTwoTrialsAndTheViewing", "x ", Stream::file,
                                headings + headings + markers}),
    [](const ::testing::TestParamInfo<InputCase>& info) { return std::string(info.param.name); });

// Standard output a socket (a desktop launcher's or service manager's log) or /dev/null is not
// redirected: the headings are drawn in the window, and nothing is written there.
TEST_F(ProgramWindow, OutputToASocketStaysOnTheScreen) {
  Child child(launch(Stream::dev_null, Stream::socket), scratch);
  const std::string window = window_of(child);
  ASSERT_FALSE(window.empty());
  ASSERT_TRUE(x.key({"space"}));
  ASSERT_TRUE(wait_for_markers(window)) << "the stereogram's markers are not in the window";
  ASSERT_TRUE(x.key({"q"}));
  EXPECT_EQ(child.wait_exit(10s), "exit 0") << child.errors();
  EXPECT_EQ(child.output(), "") << "the text went to the socket";
}

// A key wait blocked on an input pipe that stays open and silent: the signal still ends it.
TEST_F(ProgramWindow, SignalEndsAKeyWaitBlockedOnRedirectedInput) {
  for (const int signal : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGHUP");
    Child child(launch(Stream::pipe, Stream::file), scratch);
    ASSERT_FALSE(x.find_window(child.pid()).empty()) << child.errors();
    ASSERT_TRUE(wait_until_waiting_for_input(child.pid(), 10s)) << child.errors();
    ::kill(child.pid(), signal);
    EXPECT_EQ(child.wait_exit(5s), "exit 0") << child.errors();
    EXPECT_EQ(child.output_file(), headings);
  }
}

enum class Stage { tile_wait, build, viewing };

struct SignalCase {
  int signal;
  Stage stage;
  friend void PrintTo(const SignalCase& c, std::ostream* out) {
    *out << (c.signal == SIGTERM ? "SIGTERM" : "SIGHUP") << " at stage "
         << static_cast<int>(c.stage);
  }
};

class SignalAtStage : public ProgramWindow, public ::testing::WithParamInterface<SignalCase> {};

// In a terminal (both streams the pty, keys from the window): the signal ends the run as a
// normal end, the terminal keeps its settings and nothing is written on it.
TEST_P(SignalAtStage, EndsTheRunAsANormalEnd) {
  RDOT_SKIP_IF_MISSING(missing_terminal());
  const SignalCase c = GetParam();
  Child child(launch(Stream::pty, Stream::pty), scratch);
  const std::optional<termios> before = child.terminal_settings();
  ASSERT_TRUE(before);
  const std::string window = window_of(child);
  ASSERT_FALSE(window.empty());
  switch (c.stage) {
    case Stage::tile_wait:
      ASSERT_TRUE(wait_for_tile_wait(child, window));
      break;
    case Stage::build:
      ASSERT_TRUE(wait_for_tile_wait(child, window));
      ASSERT_TRUE(x.key({"space"}));
      ASSERT_TRUE(wait_for_build(child, window));
      break;
    case Stage::viewing:
      ASSERT_TRUE(x.key({"space"}));
      ASSERT_TRUE(wait_for_markers(window));
      break;
  }
  ASSERT_TRUE(child.running()) << child.errors();
  ::kill(child.pid(), c.signal);
  EXPECT_EQ(child.wait_exit(5s), "exit 0") << child.errors();
  const std::optional<termios> after = child.terminal_settings();
  ASSERT_TRUE(after);
  EXPECT_TRUE(same_terminal_settings(*before, *after)) << "terminal settings changed";
  EXPECT_EQ(child.output(), "") << "something was written on the terminal";
  EXPECT_TRUE(x.no_window_named("rdot_gen"));
}

INSTANTIATE_TEST_SUITE_P(
    ProgramSignals, SignalAtStage,
    ::testing::Values(SignalCase{SIGTERM, Stage::tile_wait}, SignalCase{SIGTERM, Stage::build},
                      SignalCase{SIGTERM, Stage::viewing}, SignalCase{SIGHUP, Stage::tile_wait},
                      SignalCase{SIGHUP, Stage::build}, SignalCase{SIGHUP, Stage::viewing}),
    [](const ::testing::TestParamInfo<SignalCase>& info) {
      const char* stage = info.param.stage == Stage::tile_wait ? "TileWait"
                          : info.param.stage == Stage::build   ? "Build"
                                                               : "Viewing";
      return std::string(info.param.signal == SIGTERM ? "Sigterm" : "Sighup") + stage;
    });

// Closing the terminal that started the program hangs it up: the kernel sends SIGHUP.
TEST_F(ProgramWindow, TerminalClosedDuringTheTileWaitEndsTheRun) {
  RDOT_SKIP_IF_MISSING(missing_terminal());
  Child child(launch(Stream::pty, Stream::pty), scratch);
  const std::string window = window_of(child);
  ASSERT_FALSE(window.empty());
  ASSERT_TRUE(wait_for_tile_wait(child, window));
  child.hang_up_terminal();
  EXPECT_EQ(child.wait_exit(5s), "exit 0") << child.errors();
}

// SIGINT and SIGQUIT, sent with kill and typed as the terminal's interrupt and quit characters,
// during the tile wait and during the build: the run goes on (the space starts the build, the
// build reaches its markers) and ends at a key.
TEST_F(ProgramWindow, BreakSignalsDoNotInterruptTheRun) {
  RDOT_SKIP_IF_MISSING(missing_terminal());
  Child child(launch(Stream::pty, Stream::pty), scratch);
  const std::optional<termios> before = child.terminal_settings();
  ASSERT_TRUE(before);
  const std::string window = window_of(child);
  ASSERT_FALSE(window.empty());
  const auto send_break_signals = [&] {
    ::kill(child.pid(), SIGINT);
    ::kill(child.pid(), SIGQUIT);
    child.type_on_terminal("\x03\x1c");  // Ctrl+C and Ctrl+\ on the terminal
  };
  ASSERT_TRUE(wait_for_tile_wait(child, window));
  send_break_signals();
  ASSERT_TRUE(x.key({"space"}));
  ASSERT_TRUE(wait_for_build(child, window))
      << "after the signals in the tile wait; ended: " << child.wait_exit(0s);
  send_break_signals();
  ASSERT_TRUE(wait_for_markers(window))
      << "after the signals during the build; ended: " << child.wait_exit(0s);
  ASSERT_TRUE(child.running()) << "ended in the viewing: " << child.wait_exit(0s);
  ASSERT_TRUE(x.key({"q"}));
  EXPECT_EQ(child.wait_exit(10s), "exit 0") << child.errors();
  const std::optional<termios> after = child.terminal_settings();
  ASSERT_TRUE(after);
  EXPECT_TRUE(same_terminal_settings(*before, *after)) << "terminal settings changed";
}

// Standard output that fails. Redirected (a pipe, a file), the run ends at the first text it
// cannot write, with status 0 and one line on standard error saying why. Not redirected (the text
// is drawn in the window), only NO87's text is lost: the run goes through all its stages. Keys:
// reject one tile, accept the next, and a key queued for the viewing.
struct FailingOutputCase {
  const char* name;
  Stream output;
  bool close_reader_after_first_trial;
  bool full_disk;
  const char* reason;  // in the line on standard error; nullptr: the run goes on
  friend void PrintTo(const FailingOutputCase& c, std::ostream* out) { *out << c.name; }
};

class FailingOutput : public ProgramWindow,
                      public ::testing::WithParamInterface<FailingOutputCase> {};

TEST_P(FailingOutput, EndsTheRunOnlyWhenRedirected) {
  const FailingOutputCase& c = GetParam();
  if (c.full_disk) RDOT_SKIP_IF_MISSING(missing_full_disk());
  Launch setup = launch(Stream::dev_null, c.output);
  setup.environment.emplace_back("NO87", "software arithmetic");
  if (c.full_disk) setup = on_full_disk(setup, scratch);
  Child child(setup, scratch);
  if (c.reason != nullptr) {
    if (c.close_reader_after_first_trial) {
      ASSERT_TRUE(child.wait_for_output(headings, 10s)) << child.output();
      child.close_output_reader();
      const std::string window = window_of(child);
      ASSERT_FALSE(window.empty());
      ASSERT_TRUE(x.key({"x"}));  // the next trial's heading finds no reader
    }
    // Otherwise NO87's text fails before the window opens.
    EXPECT_EQ(child.wait_exit(10s), "exit 0") << child.errors();
    EXPECT_EQ(child.errors(),
              std::string("rdot_gen: cannot write standard output: ") + c.reason + "\n");
    EXPECT_TRUE(x.no_window_named("rdot_gen"));
    return;
  }
  const std::string window = window_of(child);
  ASSERT_FALSE(window.empty());
  ASSERT_TRUE(x.key({"x"}));
  ASSERT_TRUE(x.key({"space"}));
  ASSERT_TRUE(x.key({"q"}));
  EXPECT_EQ(child.wait_exit(40s), "exit 0") << child.errors();
  EXPECT_EQ(child.errors(), "");
}

INSTANTIATE_TEST_SUITE_P(
    ProgramWindow, FailingOutput,
    ::testing::Values(FailingOutputCase{"PipeWhoseReaderIsGoneBeforeTheStart", Stream::closed_pipe,
                                        false, false, "Broken pipe"},
                      FailingOutputCase{"PipeWhoseReaderGoesAfterTheFirstTrial", Stream::pipe, true,
                                        false, "Broken pipe"},
                      FailingOutputCase{"FileOnAFullDisk", Stream::file, false, true,
                                        "No space left on device"},
                      // Drawn in the window; NO87's text fails.
                      FailingOutputCase{"DevFull", Stream::dev_full, false, false, nullptr},
                      // The X connection may then take descriptor 1; nothing may be written
                      // into it.
                      FailingOutputCase{"NoDescriptorOne", Stream::closed, false, false, nullptr}),
    [](const ::testing::TestParamInfo<FailingOutputCase>& info) {
      return std::string(info.param.name);
    });

// About 2000 keys typed during the build, far more than the 256 the queue holds: no crash,
// memory stays small, and the keys that were queued end the viewing as soon as the build is
// done. (Which keys the full queue keeps is shown by the key queue's own tests.)
TEST_F(ProgramWindow, FloodOfKeysDuringTheBuild) {
  Child child(launch(Stream::dev_null, Stream::dev_null), scratch);
  const std::string window = window_of(child);
  ASSERT_FALSE(window.empty());
  ASSERT_TRUE(x.key({"space"}));
  std::string flood;
  for (int i = 0; i < 2000; ++i)
    flood += "abcdefghijklmnopqrstuvwxyz0123456789"[i % 36];
  Child typist({{"/usr/bin/xdotool", "type", "--delay", "1", flood},
                Stream::dev_null,
                Stream::dev_null,
                "",
                x.display(),
                {}},
               scratch);
  EXPECT_EQ(child.wait_exit(60s), "exit 0") << child.errors();
  EXPECT_LT(child.max_resident_kb(), 200 * 1024) << "peak resident memory in kB";
  std::cout << "peak resident memory with the flood: " << child.max_resident_kb() << " kB\n";
  EXPECT_TRUE(x.no_window_named("rdot_gen"));
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
    ++count;
  return count;
}

// 2000 rejecting keys typed during the tile trials, much faster than the trials take them: the
// queue fills up to its 256 keys and drops the newer ones, so once the typing is over exactly the
// queued keys are left to run (one trial each, counted by the headings on standard output), and
// then the run waits for a key again.
TEST_F(ProgramWindow, FloodDuringTheTileTrialsKeepsOnlyTheQueuedKeys) {
  Child child(launch(Stream::dev_null, Stream::pipe), scratch);
  const std::string window = window_of(child);
  ASSERT_FALSE(window.empty());
  ASSERT_TRUE(child.wait_for_output(headings, 10s));
  Child typist({{"/usr/bin/xdotool", "type", "--delay", "1", std::string(2000, 'x')},
                Stream::dev_null,
                Stream::dev_null,
                "",
                x.display(),
                {}},
               scratch);
  ASSERT_EQ(typist.wait_exit(30s), "exit 0");
  const std::size_t trials_when_typed = count_of(child.output(), headings);
  // The queued keys have run out when the run waits for a key again (only a key wait with an
  // empty queue blocks on the window with a time limit; each heading is written before it).
  ASSERT_TRUE(wait_until_waiting_for_input(child.pid(), 60s)) << "the trials do not stop";
  const std::size_t trials = count_of(child.output(), headings);
  std::cout << "trials while typing: " << trials_when_typed
            << ", after: " << trials - trials_when_typed << "\n";
  EXPECT_NEAR(static_cast<double>(trials - trials_when_typed), 256.0, 8.0)
      << "keys left in the queue when the typing ended";
  ASSERT_TRUE(child.running()) << "the run did not wait for a key again";
  ASSERT_TRUE(x.key({"space"}));
  ASSERT_TRUE(x.key({"q"}));
  EXPECT_EQ(child.wait_exit(40s), "exit 0") << child.errors();
}

}  // namespace
}  // namespace rdot::testing
