// rdot_gen on SDL's dummy video driver (a screen that shows nothing, asked for by name), its
// standard input a file of keys that would keep it rejecting tiles for days: when its redirected
// standard output can no longer be written, the run ends at once, with status 0 and one line on
// standard error saying why, and what it wrote up to then is what it always writes; while it
// waits for a reader that does not read, an end signal still ends it.
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "child.h"

namespace rdot::testing {
namespace {

const std::string headings =
    " Generator of random background \r\n"
    "--------------------------------\r\n"
    "\r\n"
    "    If background is good, press SPACE,\r\n"
    "    else press any other key.\r\n";

class ProgramOnDummyScreen : public ::testing::Test {
 protected:
  // Standard input: `keys` rejecting keys, in a file.
  Launch launch(Stream output, std::size_t keys) const {
    Launch setup = program_launch(RDOT_GEN_PATH, Stream::file, output);
    setup.environment.emplace_back("SDL_VIDEODRIVER", "dummy");
    setup.input_bytes = std::string(keys, 'x');
    return setup;
  }
  ScratchDirectory scratch;
};

TEST_F(ProgramOnDummyScreen, OutputThatCannotBeWrittenEndsTheRun) {
  constexpr std::size_t endless = 1 << 20;  // a million tile trials
  struct Case {
    const char* name;
    Stream output;
    bool close_reader_after_first_trial;
    rlim_t file_size_limit;  // 0: none
    const char* reason;
  };
  const Case cases[] = {
      {"a pipe whose reader is gone before the start", Stream::closed_pipe, false, 0,
       "Broken pipe"},
      {"a pipe whose reader goes after the first trial", Stream::pipe, true, 0, "Broken pipe"},
      // What a full disk does, without mounting one: SIGXFSZ ignored, the write fails.
      {"a file that reaches RLIMIT_FSIZE", Stream::file, false, 4096, "File too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Launch setup = launch(c.output, endless);
    if (c.file_size_limit > 0) {
      setup.limits.emplace_back(RLIMIT_FSIZE, c.file_size_limit);
      setup.ignored_signals.push_back(SIGXFSZ);
    }
    Child child(setup, scratch);
    if (c.close_reader_after_first_trial) {
      ASSERT_TRUE(child.wait_for_output(headings, 10s)) << child.errors();
      child.close_output_reader();
    }
    // Each trial takes a moment: a run that goes on is still at it.
    EXPECT_EQ(child.wait_exit(20s), "exit 0") << child.errors();
    EXPECT_EQ(child.errors(),
              std::string("rdot_gen: cannot write standard output: ") + c.reason + "\n");
    if (c.file_size_limit > 0) {
      // Everything up to the limit was written, and is what any run writes there.
      const std::string written = child.output_file();
      EXPECT_EQ(written.size(), c.file_size_limit);
      Child whole(launch(Stream::file, 40), scratch);
      ASSERT_EQ(whole.wait_exit(60s), "exit 0") << whole.errors();
      EXPECT_EQ(whole.errors(), "");
      const std::string expected = whole.output_file();
      ASSERT_GE(expected.size(), written.size());
      EXPECT_EQ(written, expected.substr(0, written.size()));
    }
  }
}

// True once the process sleeps in a write to descriptor 1 (/proc/PID/syscall: the call's number
// and its first argument).
bool blocked_writing_output(pid_t pid, Duration bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  do {
    std::ifstream file("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    std::string descriptor;
    if (file >> number >> descriptor && number == SYS_write && descriptor == "0x1") return true;
    std::this_thread::sleep_for(5ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

// A reader that holds the pipe open and never reads: the write waits, as any writer's does, but
// SIGTERM and SIGHUP still end the run as a normal end (the output has not failed: nothing is
// said on standard error).
TEST_F(ProgramOnDummyScreen, EndSignalReachesARunWaitingForItsReader) {
  for (const int signal : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGHUP");
    Launch setup = launch(Stream::stalled_pipe, 1);
    setup.environment.emplace_back("NO87", std::string(100'000, 'n'));  // more than a pipe holds
    Child child(setup, scratch);
    ASSERT_TRUE(blocked_writing_output(child.pid(), 10s)) << child.errors();
    ASSERT_EQ(::kill(child.pid(), signal), 0);
    EXPECT_EQ(child.wait_exit(10s), "exit 0") << child.errors();
    EXPECT_EQ(child.errors(), "");
  }
}

}  // namespace
}  // namespace rdot::testing
