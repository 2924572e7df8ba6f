#include "process/run.h"

#include <cstdio>
#include <string>

#include "program/program_flow.h"

namespace rdot {
namespace {

// A file gets DOS line ends, like the text printed into it; the terminal translates "\n" itself.
std::string_view line_break(const System& system) {
  return system.output_redirected() ? "\r\n" : "\n";
}

void write_no87_text(System& system, const std::string& value) {
  const std::size_t start = value.find_first_not_of(" \t");
  if (start == std::string::npos) return;
  std::string text = value.substr(start);
  text += line_break(system);
  // Like printed text: redirected output that fails ends the run before it begins.
  if (!system.write_output(text) && system.output_redirected()) {
    throw RunEnd{EndReason::output_failed};
  }
}

std::string hex4(std::uint16_t value) {
  char digits[5];
  std::snprintf(digits, sizeof digits, "%04X", static_cast<unsigned>(value));
  return digits;
}

}  // namespace

void fatal_error_report(System& system, const RunError& error) {
  const std::string_view lb = line_break(system);
  std::string report;
  report += lb;
  report += error.message();
  report += " in ";
  report += "module ";
  report += "RDOT_GEN";
  report += " at address ";
  report += hex4(error.address().segment);
  report += ':';
  report += hex4(error.address().offset);
  report += lb;
  // Written or not, the report is the run's last word: a failed write changes nothing here.
  system.write_output(report);
  // The prompt and its key wait need a terminal on both sides: someone reads the one and types
  // on the other. Otherwise the run ends at once.
  if (!system.streams_are_terminals()) return;
  system.write_output(std::string(lb) + "Hit any key to return to system");
  system.wait_terminal_key();
  system.write_output(lb);
}

RunResult run_program(Display& display, const RunOptions& options) {
  System& system = *display.system;
  ProgramState program;
  RunResult result;
  try {
    if (options.no87) write_no87_text(system, *options.no87);
    run_program_flow(program, display);
  } catch (const RunError& error) {
    fatal_error_report(system, error);
    result.outcome = RunOutcome::fatal_error;
    result.error = error;
  } catch (const RunEnd& end) {
    result.outcome = RunOutcome::early_end;
    result.end_reason = end.reason;
  }
  return result;
}

}  // namespace rdot
