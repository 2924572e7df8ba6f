// The one way the tests check a command's failure: error_of(call) is the message of the Error
// that the call throws, or nothing when it returns; compare it with EXPECT_EQ or search it.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"

namespace rdot {

template <typename Call>
std::optional<std::string> error_of(Call&& call) {
  try {
    call();
  } catch (const Error& error) {
    return error.what();
  }
  return std::nullopt;
}

}  // namespace rdot
