/*
 * Runs the whole program against a host without a window and checks how the run ended, which bytes
 * it wrote and which screen mode it left. Each test sets the host's redirections, limits and
 * graphics availability first, since run_with starts the run at once and returns when it is over.
 * Keys come from the display's queue or, with redirected input, from the host's text. Redirected
 * output carries the headings and markers too; otherwise they stay out of host.output(), which the
 * tests compare whole.
 */
#include "process/run.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>

#include "platform/headless_host.h"

namespace rdot {
namespace {

// The display outlives the run so that a test can still read its mode and columns; the pointer
// lets the result be moved without moving the Display itself.
struct Finished {
  RunResult result;
  std::unique_ptr<Display> display;
};

// The one host serves as both the display's host and its system. All keys are queued before the
// run starts, so a wait beyond the last of them is answered by the host.
Finished run_with(HeadlessHost& host, const std::string& keys, RunOptions options = {}) {
  Finished finished{{}, std::make_unique<Display>(host, host)};
  for (const char key : keys)
    finished.display->keys.push({static_cast<std::uint8_t>(key), 0});
  finished.result = run_program(*finished.display, options);
  return finished;
}

TEST(FatalErrorReport, WritesTheExactReportAndPromptsOnlyOnATerminal) {
  struct Case {
    bool input_redirected, output_redirected;
    bool terminals;  // the streams that are not redirected are terminals
    std::string pattern;
    int key_waits;
  };
  // The address differs with the place of the error, so any four uppercase hex digits pass on each
  // side of the colon.
  const std::string address = "[0-9A-F]{4}:[0-9A-F]{4}";
  const std::string report = "Illegal function call in module RDOT_GEN at address " + address;
  const Case cases[] = {
      {false, false, true, "\n" + report + "\n\nHit any key to return to system\n", 1},
      {true, false, true, "\n" + report + "\n", 0},
      {false, true, true, "\r\n" + report + "\r\n", 0},
      {true, true, true, "\r\n" + report + "\r\n", 0},
      // Neither redirected but not both terminals (such as /dev/null): no prompt, no wait.
      {false, false, false, "\n" + report + "\n", 0},
  };
  for (const Case& c : cases) {
    HeadlessHost host;
    // With no graphics screen to open, the run fails with an illegal function call while still in
    // mode 0.
    host.set_graphics_available(false);
    if (c.input_redirected) host.redirect_input(" ");
    host.set_output_redirected(c.output_redirected);
    host.set_terminals(c.terminals);
    const Finished finished = run_with(host, " ");
    EXPECT_EQ(finished.result.outcome, RunOutcome::fatal_error);
    // regex_match must cover the entire output, so a prompt or line end too many fails the case as
    // surely as a missing one.
    EXPECT_TRUE(std::regex_match(host.output(), std::regex(c.pattern)))
        << "input redirected " << c.input_redirected << ", output redirected "
        << c.output_redirected << ": got [" << host.output() << "]";
    EXPECT_EQ(host.terminal_key_waits(), c.key_waits);
    EXPECT_EQ(finished.display->mode, 0) << "the text screen stays";
  }
}

TEST(FatalErrorReport, NamesEachErrorAndTheLineItWasRaisedAt) {
  struct Case {
    ErrorCode code;
    std::string message;
  };
  const Case cases[] = {
      {ErrorCode::syntax_error, "Syntax error"},
      {ErrorCode::number_list_exhausted, "Number list exhausted"},
      {ErrorCode::illegal_function_call, "Illegal function call"},
      {ErrorCode::overflow, "Overflow"},
  };
  for (const Case& c : cases) {
    HeadlessHost host;
    host.set_output_redirected(true);
    fatal_error_report(host, RunError(c.code, "/one/build/numeric/number_list.cpp", 50));
    EXPECT_TRUE(std::regex_match(
        host.output(),
        std::regex("\r\n" + c.message + " in module RDOT_GEN at address [0-9A-F]{4}:0032\r\n")))
        << host.output();
    // The segment tags the file by its base name, so no build directory shows in a report.
    HeadlessHost elsewhere;
    // Needed for equal line ends: without it this report would use a bare newline and differ
    // whatever its segment.
    elsewhere.set_output_redirected(true);
    fatal_error_report(elsewhere, RunError(c.code, "number_list.cpp", 50));
    EXPECT_EQ(elsewhere.output(), host.output());
  }
}

TEST(Run, WritesTheNo87TextWithLeadingBlanksSkipped) {
  struct Case {
    std::optional<std::string> value;
    std::string output;
  };
  // Unset, empty and all-blank values print nothing, not even a line end. Tabs count as blanks,
  // trailing blanks are kept, and 5000 characters come out uncut.
  const Case cases[] = {
      {std::nullopt, ""},    {"", ""},
      {"    ", ""},          {"  software floating point", "software floating point\n"},
      {"\t x=1 ", "x=1 \n"}, {std::string(5000, 'y'), std::string(5000, 'y') + "\n"},
  };
  for (const Case& c : cases) {
    HeadlessHost host;
    RunOptions options;
    options.no87 = c.value;
    run_with(host, "", options);
    EXPECT_EQ(host.output(), c.output) << (c.value ? *c.value : "(unset)");
  }
}

TEST(Run, EndsInFortyColumnTextModeAfterTheLastKey) {
  HeadlessHost host({12, 0, 0, 0});
  // The q refuses the first tile, the space accepts the second, and k ends the viewing wait.
  const Finished finished = run_with(host, "q k");
  EXPECT_EQ(finished.result.outcome, RunOutcome::normal_end);
  EXPECT_EQ(finished.display->mode, 0);
  EXPECT_EQ(finished.display->characters.columns, 40);
  EXPECT_EQ(host.output(), "") << "nothing is printed at a normal end";
}

// A headless host whose key waits answer as told.
class WaitAnsweringHost : public HeadlessHost {
 public:
  WaitAnsweringHost(ClockReading clock, HostStatus answer) : HeadlessHost(clock), answer_(answer) {}
  // Leaves the queue untouched, so a run gets past a wait through keys queued beforehand and takes
  // this answer once they are used up.
  HostStatus wait_for_input(const ScreenView&, KeyQueue&) override { return answer_; }

 private:
  HostStatus answer_;
};

// A key wait with no key left stops the run, and one where the window asks for the end ends it,
// at the tile trial and at the viewing wait alike, leaving the graphics screen as it stands.
TEST(Run, StopsAtAKeyWaitWithNoKeyLeftOrAnEndRequest) {
  struct Case {
    HostStatus answer;
    const char* keys;
    EndReason reason;
  };
  // An empty queue meets the answer at the first tile trial. A space accepts the tile, so the
  // answer comes at the viewing wait; "x " refuses one tile first and ends up there too.
  const Case cases[] = {
      {HostStatus::no_more_input, "", EndReason::stopped_at_wait},
      {HostStatus::no_more_input, " ", EndReason::stopped_at_wait},
      {HostStatus::end_requested, "", EndReason::end_requested},
      {HostStatus::end_requested, "x ", EndReason::end_requested},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("keys '") + c.keys + "'");
    WaitAnsweringHost host({12, 0, 0, 0}, c.answer);
    const Finished finished = run_with(host, c.keys);
    EXPECT_EQ(finished.result.outcome, RunOutcome::early_end);
    EXPECT_EQ(finished.result.end_reason, c.reason);
    EXPECT_EQ(finished.display->mode, 7);
    EXPECT_EQ(host.output(), "");
  }
}

TEST(Run, RedirectedStreamsRunTwoTrialsAndEndAtTheEndOfInput) {
  HeadlessHost host({12, 0, 0, 0});
  // The x refuses the first tile and the space accepts the second, hence two headings; the viewing
  // wait then finds the input used up.
  host.redirect_input("x ");
  host.set_output_redirected(true);
  const Finished finished = run_with(host, "");
  EXPECT_EQ(finished.result.outcome, RunOutcome::early_end);
  EXPECT_EQ(finished.result.end_reason, EndReason::input_exhausted);
  const std::string heading =
      " Generator of random background \r\n--------------------------------\r\n\r\n"
      "    If background is good, press SPACE,\r\n    else press any other key.\r\n";
  // Fourteen spaces put the first mark in column 15 and three more put the second in column 19. No
  // line end follows.
  const std::string markers = std::string(14, ' ') + "\xB1" + std::string(3, ' ') + "\xB1";
  EXPECT_EQ(host.output(), heading + heading + markers);
}

// Redirected output that fails ends the run where it fails, as a normal end, with all it wrote
// before kept: in NO87's text, in a heading (mid-line), in the markers' line. Output that is not
// redirected loses NO87's text and nothing else, and the fatal error report that fails is still
// the run's end.
TEST(Run, FailingRedirectedOutputEndsTheRunWhereItFails) {
  const std::string heading =
      " Generator of random background \r\n--------------------------------\r\n\r\n"
      "    If background is good, press SPACE,\r\n    else press any other key.\r\n";
  const std::string markers = std::string(14, ' ') + "\xB1" + std::string(3, ' ') + "\xB1";
  const std::string whole = "fpu off\r\n" + heading + heading + markers;
  // The NO87 line takes 9 bytes, 7 of text and 2 of line end. So the limits fall before any
  // output, after "fpu ", right before the first heading, 40 bytes into the second heading (among
  // its dashes), and one byte short of the last marker.
  for (const std::size_t room : {std::size_t{0}, std::size_t{4}, std::size_t{9},
                                 std::size_t{9} + heading.size() + 40, whole.size() - 1}) {
    SCOPED_TRACE(::testing::Message() << "room for " << room << " bytes");
    HeadlessHost host({12, 0, 0, 0});
    host.redirect_input("x ");
    host.set_output_redirected(true);
    host.limit_output(room);
    const Finished finished = run_with(host, "", {"fpu off"});
    EXPECT_EQ(finished.result.outcome, RunOutcome::early_end);
    EXPECT_EQ(finished.result.end_reason, EndReason::output_failed);
    // The output must be an exact prefix: the bytes that fitted stay, and nothing is written after
    // the failure.
    EXPECT_EQ(host.output(), whole.substr(0, room));
  }

  HeadlessHost screen({12, 0, 0, 0});
  screen.limit_output(0);
  const Finished shown = run_with(screen, " q", {"fpu off"});
  EXPECT_EQ(shown.result.outcome, RunOutcome::normal_end);

  HeadlessHost failing({12, 0, 0, 0});
  failing.set_graphics_available(false);
  failing.set_output_redirected(true);
  // Room for one byte cuts the report inside its opening line end, leaving the carriage return,
  // and the outcome is still fatal_error and not early_end.
  failing.limit_output(1);
  const Finished reported = run_with(failing, "");
  EXPECT_EQ(reported.result.outcome, RunOutcome::fatal_error);
  EXPECT_EQ(failing.output(), "\r");
}

}  // namespace
}  // namespace rdot
