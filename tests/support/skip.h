// Tests that need what a machine may lack skip there, and say why.
#pragma once

#include <gtest/gtest.h>

// Ends the test as skipped when WHY_MISSING, a std::optional<std::string>, holds a reason; the
// skip shows it.
#define RDOT_SKIP_IF_MISSING(why_missing)           \
  do {                                              \
    if (const auto& rdot_missing = (why_missing)) { \
      GTEST_SKIP() << *rdot_missing;                \
    }                                               \
  } while (false)
