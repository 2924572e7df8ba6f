// The one way the tests check a numbered error: run_error_of(call) is the code of the RunError
// that the call raises, or nothing when it returns; compare it with EXPECT_EQ. A failure prints
// the codes by their messages.
#pragma once

#include <optional>
#include <ostream>

#include "base/run_error.h"

namespace rdot {

inline void PrintTo(ErrorCode code, std::ostream* out) {
  *out << error_message(code) << " (" << static_cast<int>(code) << ")";
}

namespace testing {

template <typename Call>
std::optional<ErrorCode> run_error_of(Call&& call) {
  try {
    call();
  } catch (const RunError& error) {
    return error.code();
  }
  return std::nullopt;
}

}  // namespace testing
}  // namespace rdot
