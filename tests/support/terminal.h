// The terminal comparison for the tests: the same verdict as the program's own check of whether
// it must put a terminal's settings back, with the fields that changed named on failure.
#pragma once

#include <gtest/gtest.h>
#include <termios.h>

namespace rdot::testing {

::testing::AssertionResult same_terminal_settings(const termios& before, const termios& after);

}  // namespace rdot::testing
