/*
 * Leaves the verdict to posix::same_terminal_settings and, only on a mismatch, compares the fields
 * one by one to word the assertion's failure message.
 */
#include "terminal.h"

#include <cstring>

#include "platform/posix_support.h"

namespace rdot::testing {

::testing::AssertionResult same_terminal_settings(const termios& before, const termios& after) {
  if (posix::same_terminal_settings(before, after)) return ::testing::AssertionSuccess();
  ::testing::AssertionResult failure = ::testing::AssertionFailure();
  // Each difference appends its name, so changed input and local flags read "terminal settings
  // changed: input flags local flags".
  failure << "terminal settings changed:";
  if (before.c_iflag != after.c_iflag) failure << " input flags";
  if (before.c_oflag != after.c_oflag) failure << " output flags";
  if (before.c_cflag != after.c_cflag) failure << " control flags";
  if (before.c_lflag != after.c_lflag) failure << " local flags";
  if (std::memcmp(before.c_cc, after.c_cc, sizeof before.c_cc) != 0) failure << " characters";
  // Where termios keeps the speeds varies by platform, so they are read through the accessors.
  if (cfgetispeed(&before) != cfgetispeed(&after) || cfgetospeed(&before) != cfgetospeed(&after)) {
    failure << " speeds";
  }
  return failure;
}

}  // namespace rdot::testing
