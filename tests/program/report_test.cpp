// rdot_gen without a display: the fatal error report on every kind of standard stream, the key
// wait of the report in a terminal, NO87's text, and standard output that cannot be written.
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <regex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "child.h"

namespace rdot::testing {
namespace {

// The report as a regular expression: any raise-site address of the right form.
std::string report_pattern(std::string_view line_break) {
  return std::string(line_break) +
         "Illegal function call in module RDOT_GEN at address [0-9A-F]{4}:[0-9A-F]{4}" +
         std::string(line_break);
}

const std::string prompt = "Hit any key to return to system";

// Waits until the process sleeps in a read of its standard input, as the report's key wait does
// once its pause is over; false at the bound. /proc/PID/syscall starts with the number of the call
// the process is blocked in and its first argument, the descriptor.
bool wait_until_reading_input(pid_t pid, Duration bound) {
  const std::string path = "/proc/" + std::to_string(pid) + "/syscall";
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream file(path);
    long number = -1;
    std::string descriptor;
    if (file >> number >> descriptor && number == SYS_read && descriptor == "0x0") return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// True while the process sleeps in a nanosleep, as the report's pause does (nothing else sleeps
// once the prompt is out).
bool sleeping(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  return file >> number && (number == SYS_nanosleep || number == SYS_clock_nanosleep);
}

class ProgramWithoutDisplay : public ::testing::Test {
 protected:
  Launch launch(Stream input, Stream output) const {
    return program_launch(RDOT_GEN_PATH, input, output);
  }
  ScratchDirectory scratch;
};

TEST_F(ProgramWithoutDisplay, ReportsIllegalFunctionCallOnEveryKindOfStream) {
  struct Case {
    const char* name;
    Stream input;
    Stream output;
    std::string expected;  // a regular expression for the whole output
  };
  const std::string crlf_report = report_pattern("\r\n");
  const std::string lf_report = report_pattern("\n");
  const Case cases[] = {
      {"stdout a pipe: CR LF, no prompt", Stream::dev_null, Stream::pipe, crlf_report},
      {"stdout a file, stdin a pipe: CR LF, no prompt", Stream::pipe, Stream::file, crlf_report},
      {"stdin a file, stdout the terminal: LF, no prompt", Stream::file, Stream::pty, lf_report},
      // Neither stream redirected, but only one of them a terminal: no prompt, the run ends.
      {"stdin /dev/null, stdout the terminal", Stream::dev_null, Stream::pty, lf_report},
      {"stdin the terminal, stdout /dev/null (nothing to see)", Stream::pty, Stream::dev_null, ""},
  };
  const auto& missing = missing_terminal();
  for (const Case& c : cases) {
    if (missing && (c.input == Stream::pty || c.output == Stream::pty)) continue;
    SCOPED_TRACE(c.name);
    Launch setup = launch(c.input, c.output);
    setup.input_bytes = "x";
    Child child(setup, scratch);
    if (c.input == Stream::pipe) child.write_input("x");
    // Ends by itself: nobody is typing.
    EXPECT_EQ(child.wait_exit(10s), "exit 0") << child.errors();
    const std::string output = c.output == Stream::file ? child.output_file() : child.output();
    EXPECT_TRUE(std::regex_match(output, std::regex(c.expected)))
        << "output: " << ::testing::PrintToString(output);
    // No probe of a display that is not there writes on standard error.
    EXPECT_EQ(child.errors(), "");
  }
  if (missing) GTEST_SKIP() << "the terminal cases: " << *missing;
}

// In a terminal the report waits for one key, read without echo (Ctrl+C included, and every
// byte of a cursor key), and leaves the terminal's settings as they were.
TEST_F(ProgramWithoutDisplay, InATerminalWaitsForOneKeyWithoutEchoAndRestoresTheTerminal) {
  RDOT_SKIP_IF_MISSING(missing_terminal());
  struct Case {
    const char* name;
    std::string key;
  };
  const Case cases[] = {
      {"a letter", "b"},
      {"Ctrl+C", "\x03"},
      {"a cursor key's escape sequence", "\x1b[A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Child child(launch(Stream::pty, Stream::pty), scratch);
    const std::optional<termios> before = child.terminal_settings();
    ASSERT_TRUE(before);
    ASSERT_TRUE(child.wait_for_output(prompt, 10s)) << child.output() << child.errors();
    ASSERT_TRUE(wait_until_reading_input(child.pid(), 5s)) << "the wait never reads";
    child.type_on_terminal(c.key);
    EXPECT_EQ(child.wait_exit(5s), "exit 0") << child.errors();
    // The prompt, then only the final line break.
    const std::string expected = report_pattern("\n") + "\n" + prompt + "\n";
    EXPECT_TRUE(std::regex_match(child.output(), std::regex(expected)))
        << "output: " << ::testing::PrintToString(child.output());
    const std::optional<termios> after = child.terminal_settings();
    ASSERT_TRUE(after);
    EXPECT_TRUE(same_terminal_settings(*before, *after)) << "terminal settings changed";
    EXPECT_FALSE(child.terminal_has_unread_input()) << "key bytes left for the shell";
  }
}

// A key typed during the short pause is discarded: the wait goes on until the next key, and
// neither byte is left behind. (The terminal may still echo the discarded key, when it comes
// before echo goes off.)
TEST_F(ProgramWithoutDisplay, InATerminalDiscardsKeysTypedDuringThePause) {
  RDOT_SKIP_IF_MISSING(missing_terminal());
  // The key counts as typed during the pause only when the program still sleeps in it after the
  // key is in the terminal; under heavy load it can come too late, and the run is tried again.
  constexpr int tries = 5;
  for (int attempt = 1; attempt <= tries; ++attempt) {
    Child child(launch(Stream::pty, Stream::pty), scratch);
    const std::optional<termios> before = child.terminal_settings();
    ASSERT_TRUE(before);
    ASSERT_TRUE(child.wait_for_output(prompt, 10s)) << child.output() << child.errors();
    child.type_on_terminal("a");
    if (!sleeping(child.pid())) {
      std::cout << "note: the key reached the terminal after the pause (try " << attempt << " of "
                << tries << "); trying again\n";
      continue;
    }
    ASSERT_TRUE(wait_until_reading_input(child.pid(), 5s)) << "the key typed ahead ended the wait";
    child.type_on_terminal("b");
    EXPECT_EQ(child.wait_exit(5s), "exit 0") << child.errors();
    EXPECT_EQ(child.output().find('b'), std::string::npos) << "the key was echoed";
    const std::optional<termios> after = child.terminal_settings();
    ASSERT_TRUE(after);
    EXPECT_TRUE(same_terminal_settings(*before, *after)) << "terminal settings changed";
    EXPECT_FALSE(child.terminal_has_unread_input()) << "key bytes left for the shell";
    return;
  }
  FAIL() << "in " << tries << " tries the key never reached the terminal during the pause";
}

TEST_F(ProgramWithoutDisplay, TerminalHangingUpDuringTheKeyWaitEndsTheRun) {
  RDOT_SKIP_IF_MISSING(missing_terminal());
  Child child(launch(Stream::pty, Stream::pty), scratch);
  ASSERT_TRUE(child.wait_for_output(prompt, 10s)) << child.output() << child.errors();
  ASSERT_TRUE(wait_until_reading_input(child.pid(), 5s)) << "the wait never reads";
  child.hang_up_terminal();
  EXPECT_EQ(child.wait_exit(5s), "exit 0") << child.errors();
}

TEST_F(ProgramWithoutDisplay, No87TextIsWrittenFirstWithLeadingBlanksSkipped) {
  struct Case {
    const char* name;
    std::string value;
    std::string expected;  // written before the report
  };
  const std::string long_value = [] {
    std::string text;
    for (int i = 0; i < 100'000; ++i)
      text += static_cast<char>('a' + i % 26);
    return text;
  }();
  const Case cases[] = {
      {"empty", "", ""},
      {"only spaces", "     ", ""},
      {"spaces and tabs", " \t \t", ""},
      {"leading blanks skipped, trailing kept", "  \t text  ", "text  \r\n"},
      {"an equals sign in the value", "a=b", "a=b\r\n"},
      {"control characters pass through", "\x01\x07\x1b[2J\x7f\n", "\x01\x07\x1b[2J\x7f\n\r\n"},
      {"100 kB", long_value, long_value + "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Launch setup = launch(Stream::dev_null, Stream::pipe);
    setup.environment.emplace_back("NO87", c.value);
    Child child(setup, scratch);
    EXPECT_EQ(child.wait_exit(10s), "exit 0") << child.errors();
    const std::string& output = child.output();
    ASSERT_GE(output.size(), c.expected.size());
    EXPECT_EQ(output.substr(0, c.expected.size()), c.expected);
    EXPECT_TRUE(
        std::regex_match(output.substr(c.expected.size()), std::regex(report_pattern("\r\n"))))
        << "output: " << ::testing::PrintToString(output.substr(c.expected.size()));
  }
}

TEST_F(ProgramWithoutDisplay, No87TextOnATerminalEndsWithALineFeed) {
  RDOT_SKIP_IF_MISSING(missing_terminal());
  Launch setup = launch(Stream::file, Stream::pty);
  setup.environment.emplace_back("NO87", " coprocessor off");
  Child child(setup, scratch);
  EXPECT_EQ(child.wait_exit(10s), "exit 0") << child.errors();
  EXPECT_TRUE(
      std::regex_match(child.output(), std::regex("coprocessor off\n" + report_pattern("\n"))))
      << ::testing::PrintToString(child.output());
}

// Output that cannot be written costs the text and nothing more; redirected, the run ends there
// and says why on standard error.
TEST_F(ProgramWithoutDisplay, UnwritableStandardOutputEndsCleanly) {
  struct Case {
    const char* name;
    Stream output;
    std::string errors;
  };
  const Case cases[] = {
      {"a pipe whose reader is gone", Stream::closed_pipe,
       "rdot_gen: cannot write standard output: Broken pipe\n"},
      {"/dev/full", Stream::dev_full, ""},
      {"no descriptor 1", Stream::closed, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Launch setup = launch(Stream::dev_null, c.output);
    setup.environment.emplace_back("NO87", "text that cannot be written");
    Child child(setup, scratch);
    EXPECT_EQ(child.wait_exit(10s), "exit 0") << child.errors();
    EXPECT_EQ(child.errors(), c.errors);
  }
}

// Redirected to a regular file that cannot grow: the writes fail with ENOSPC.
TEST_F(ProgramWithoutDisplay, ReportToAFileOnAFullDiskEndsCleanly) {
  RDOT_SKIP_IF_MISSING(missing_full_disk());
  Launch setup = on_full_disk(launch(Stream::dev_null, Stream::file), scratch);
  setup.environment.emplace_back("NO87", "text that cannot be written");
  Child child(setup, scratch);
  EXPECT_EQ(child.wait_exit(10s), "exit 0") << child.errors();
  EXPECT_EQ(child.errors(), "rdot_gen: cannot write standard output: No space left on device\n");
}

}  // namespace
}  // namespace rdot::testing
