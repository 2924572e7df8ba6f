// Where a command meets its user: every failure, one line on standard error and exit status 2.
//
// A command runs as parse, then run. An Error from either (see base/error.h), a lack of memory or
// a thread the system refused is caught here and written as "PREFIX: MESSAGE", control bytes
// escaped so that it stays one line; an Error from the parsing also says where help is
// ("PREFIX: MESSAGE (see HELP)"). The status is then 2, else what run returns.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace rdot {

// How control bytes (below 32, and 127) are written: \xNN, or with \n and \t as such.
enum class Escapes { hex, c };

// The text with its control bytes escaped.
std::string printable(std::string_view text, Escapes escapes);

struct CommandEdge {
  std::string_view prefix;  // "rdot_render", "rdot_stereogram: make"
  std::string_view help;    // "rdot_render --help"
  Escapes escapes = Escapes::hex;

  // Writes "PREFIX: MESSAGE" and returns 2.
  int fail(std::string_view message) const;
  // For a catch block: writes the exception in flight as above (with the help hint for a usage
  // error) and returns 2; rethrows an exception of any other kind.
  int fail_with_current_exception(bool usage) const;
};

// Runs run(parse()) at the edge; returns the exit status.
template <typename Parse, typename Run>
int run_command(const CommandEdge& edge, Parse&& parse, Run&& run) {
  std::optional<std::invoke_result_t<Parse>> options;
  try {
    options.emplace(parse());
  } catch (...) {
    return edge.fail_with_current_exception(true);
  }
  try {
    return run(*options);
  } catch (...) {
    return edge.fail_with_current_exception(false);
  }
}

}  // namespace rdot
