// Terminals for the tests: whether one can be had here, and the comparison of its settings with
// the same verdict as the program's own check of whether it must put them back, with the fields
// that changed named on failure.
#pragma once

#include <gtest/gtest.h>
#include <termios.h>

#include <optional>
#include <string>

#include "skip.h"

namespace rdot::testing {

::testing::AssertionResult same_terminal_settings(const termios& before, const termios& after);

// Why no pseudo-terminal opens here, or nothing when one does: a root without /dev/pts mounted
// (a fresh debootstrap chroot) has none. Tried once.
const std::optional<std::string>& missing_terminal();

}  // namespace rdot::testing
