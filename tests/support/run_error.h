// The one way the tests check a numbered error: run_error_of(call) is the code of the RunError
// that the call raises, or nothing when it returns; compare it with EXPECT_EQ. A failure prints
// the codes by their messages. run_end_of does the same for the early end of a run.
#pragma once

#include <optional>
#include <ostream>

#include "base/run_error.h"

namespace rdot {

inline void PrintTo(ErrorCode code, std::ostream* out) {
  *out << error_message(code) << " (" << static_cast<int>(code) << ")";
}

inline void PrintTo(EndReason reason, std::ostream* out) {
  switch (reason) {
    case EndReason::input_exhausted:
      *out << "input exhausted";
      return;
    case EndReason::end_requested:
      *out << "end requested";
      return;
    case EndReason::stopped_at_wait:
      *out << "stopped at a key wait";
      return;
    case EndReason::output_failed:
      *out << "output failed";
      return;
  }
  *out << "end reason " << static_cast<int>(reason);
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

// Likewise the reason of the RunEnd that the call raises, or nothing when it returns.
template <typename Call>
std::optional<EndReason> run_end_of(Call&& call) {
  try {
    call();
  } catch (const RunEnd& end) {
    return end.reason;
  }
  return std::nullopt;
}

}  // namespace testing
}  // namespace rdot
