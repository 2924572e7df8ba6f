// Test helper: the error code that a call raises.
#pragma once

#include <gtest/gtest.h>

#include <optional>

#include "base/run_error.h"

namespace rdot::testing {

// The code of the RunError that `call` throws, or nullopt when it returns normally.
template <typename Call>
std::optional<ErrorCode> run_error_of(Call&& call) {
  try {
    call();
  } catch (const RunError& error) {
    return error.code();
  }
  return std::nullopt;
}

}  // namespace rdot::testing
