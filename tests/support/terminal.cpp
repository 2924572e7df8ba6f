/*
 * Turns a comparison of two termios snapshots into a test result that names the changed fields,
 * and probes with openpty whether tests needing a terminal can run.
 */
#include "terminal.h"

#include <pty.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/posix_support.h"

namespace rdot::testing {

::testing::AssertionResult same_terminal_settings(const termios& before, const termios& after) {
  // This check alone decides the verdict; the comparisons below only word the failure, so a
  // difference they don't cover still fails, with no field named.
  if (posix::same_terminal_settings(before, after)) return ::testing::AssertionSuccess();
  ::testing::AssertionResult failure = ::testing::AssertionFailure();
  failure << "terminal settings changed:";
  if (before.c_iflag != after.c_iflag) failure << " input flags";
  if (before.c_oflag != after.c_oflag) failure << " output flags";
  if (before.c_cflag != after.c_cflag) failure << " control flags";
  if (before.c_lflag != after.c_lflag) failure << " local flags";
  if (std::memcmp(before.c_cc, after.c_cc, sizeof before.c_cc) != 0) failure << " characters";
  if (cfgetispeed(&before) != cfgetispeed(&after) || cfgetospeed(&before) != cfgetospeed(&after)) {
    failure << " speeds";
  }
  return failure;
}

const std::optional<std::string>& missing_terminal() {
  // The static's initialiser runs on the first call only, so later calls return the same answer
  // even if /dev/pts is mounted meanwhile.
  static const std::optional<std::string> reason = []() -> std::optional<std::string> {
    int master = -1, slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
      return std::string("no pseudo-terminal here (is /dev/pts mounted?): openpty: ") +
             std::strerror(errno);
    }
    ::close(master);
    ::close(slave);
    return std::nullopt;
  }();
  return reason;
}

}  // namespace rdot::testing
