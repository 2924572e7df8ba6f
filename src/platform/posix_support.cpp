#include "platform/posix_support.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstdlib>
#include <cstring>

#include "platform/write_all.h"

namespace rdot::posix {

namespace {

// Set from the SIGTERM/SIGHUP handler; a lock-free atomic is safe to store from a handler.
std::atomic<bool> end_request{false};
static_assert(std::atomic<bool>::is_always_lock_free);

std::atomic<int> live_guards{0};

extern "C" void record_end_request(int) {
  end_request.store(true, std::memory_order_relaxed);
}

// Sleeps for the given milliseconds, resuming after signals unless the run is asked to end.
void sleep_milliseconds(long milliseconds) {
  timespec left{milliseconds / 1000, (milliseconds % 1000) * 1'000'000L};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR && !RunGuard::end_requested()) {
  }
}

// Puts a terminal's settings back when the scope ends.
class TerminalRestorer {
 public:
  TerminalRestorer(int fd, const termios& saved) : fd_(fd), saved_(saved) {}
  ~TerminalRestorer() { ::tcsetattr(fd_, TCSANOW, &saved_); }
  TerminalRestorer(const TerminalRestorer&) = delete;
  TerminalRestorer& operator=(const TerminalRestorer&) = delete;

 private:
  int fd_;
  termios saved_;
};

}  // namespace

bool counts_as_redirected(int fd) {
  struct stat info;
  if (::fstat(fd, &info) != 0) return false;  // closed
  return S_ISREG(info.st_mode) || S_ISFIFO(info.st_mode);
}

bool same_terminal_settings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

ClockReading read_local_clock() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  ::tzset();
  const time_t seconds = now.tv_sec;
  tm local{};
  if (::localtime_r(&seconds, &local) == nullptr) return {};
  // A leap second shows as second 60; the reading's range ends at 59.
  return {local.tm_hour, local.tm_min, std::min(local.tm_sec, 59),
          static_cast<int>(now.tv_nsec / 10'000'000L)};
}

StandardStreams::StandardStreams() : StandardStreams(STDIN_FILENO, STDOUT_FILENO) {}

StandardStreams::StandardStreams(int input_fd, int output_fd)
    : input_fd_(input_fd),
      output_fd_(output_fd),
      input_redirected_(counts_as_redirected(input_fd)),
      output_redirected_(counts_as_redirected(output_fd)),
      both_terminals_(::isatty(input_fd) == 1 && ::isatty(output_fd) == 1) {}

// Blocks SIGTERM and SIGHUP for its life; waits for input with them unblocked only inside ppoll,
// so that a request arriving just before the wait still interrupts it.
class EndRequestMask {
 public:
  EndRequestMask() {
    sigset_t end_signals;
    sigemptyset(&end_signals);
    sigaddset(&end_signals, SIGTERM);
    sigaddset(&end_signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &end_signals, &old_mask_);
  }
  ~EndRequestMask() { pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr); }
  EndRequestMask(const EndRequestMask&) = delete;
  EndRequestMask& operator=(const EndRequestMask&) = delete;

  // False when the wait was cut short by a signal or failed.
  bool wait_readable(int fd) {
    if (fd < 0) {  // poll would skip it and wait forever
      errno = EBADF;
      return false;
    }
    pollfd wanted{fd, POLLIN, 0};
    return ::ppoll(&wanted, 1, nullptr, &old_mask_) > 0;
  }

  // Waits until fd or also (when not -1) is readable, or timeout_ms pass (-1: no limit). True
  // when fd is readable, has hung up or is in error, so that a read of it returns at once.
  bool wait_readable(int fd, int also, int timeout_ms) {
    pollfd wanted[2] = {{fd, POLLIN, 0}, {also, POLLIN, 0}};
    timespec limit{timeout_ms / 1000, (timeout_ms % 1000) * 1'000'000L};
    const int ready =
        ::ppoll(wanted, also >= 0 ? 2 : 1, timeout_ms >= 0 ? &limit : nullptr, &old_mask_);
    return ready > 0 && wanted[0].revents != 0;
  }

 private:
  sigset_t old_mask_;
};

int StandardStreams::read_input_byte() {
  EndRequestMask mask;
  for (;;) {
    if (RunGuard::end_requested()) return -1;
    // A regular file is always readable; a pipe or a non-blocking input is waited on here.
    if (!mask.wait_readable(input_fd_)) {
      if (errno == EINTR) continue;
      return -1;
    }
    unsigned char byte = 0;
    const ssize_t got = ::read(input_fd_, &byte, 1);
    if (got == 1) return byte;
    if (got == 0) return -1;
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    return -1;
  }
}

bool StandardStreams::wait_input_ready(int also, int timeout_ms) {
  if (input_fd_ < 0) return true;  // the read fails at once
  EndRequestMask mask;
  if (RunGuard::end_requested()) return false;
  return mask.wait_readable(input_fd_, also, timeout_ms);
}

bool StandardStreams::write_output(std::string_view bytes) {
  if (output_error_ != 0) return false;
  const int error = write_all(output_fd_, bytes, /*full_wait_ms=*/1000, &RunGuard::end_requested);
  if (error == 0 || error == EAGAIN || error == EWOULDBLOCK) return true;
  // Asked to end while the reader took nothing: the run ends, but the output has not failed.
  if (error != EINTR) output_error_ = error;
  return false;
}

void StandardStreams::wait_terminal_key() {
  if (!::isatty(input_fd_)) return;
  termios saved{};
  if (::tcgetattr(input_fd_, &saved) != 0) return;
  termios raw = saved;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHOE | ECHOK | ECHONL | ISIG | IEXTEN);
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | BRKINT);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  // Echo goes off before the pause, so a key typed during it is not shown; it is then discarded
  // with everything else typed ahead.
  if (::tcsetattr(input_fd_, TCSANOW, &raw) != 0) return;
  TerminalRestorer restore(input_fd_, saved);
  sleep_milliseconds(250);
  ::tcflush(input_fd_, TCIFLUSH);

  unsigned char byte = 0;
  for (;;) {
    const ssize_t got = ::read(input_fd_, &byte, 1);
    if (got == 1) break;
    if (got < 0 && errno == EINTR && !RunGuard::end_requested()) continue;
    return;  // hang-up, error or an end request
  }
  // A function or cursor key sends several bytes; take the rest of them so they do not reach the
  // shell after the program ends.
  for (int extra = 0; extra < 16; ++extra) {
    pollfd more{input_fd_, POLLIN, 0};
    if (::poll(&more, 1, 30) <= 0) break;
    if (::read(input_fd_, &byte, 1) != 1) break;
  }
}

struct RunGuard::Saved {
  struct Terminal {
    int fd;
    termios settings;
  };
  struct sigaction interrupt, quit, broken_pipe, terminate, hang_up;
  Terminal terminals[2];
  int terminal_count = 0;
};

RunGuard::RunGuard() : saved_(std::make_unique<Saved>()) {
  [[maybe_unused]] const int others = live_guards.fetch_add(1);
  assert(others == 0 && "RunGuard: only one may exist at a time");
  end_request.store(false);

  // A closed standard descriptor would be taken by the next file anything opens, and output meant
  // for the terminal would land in that file: /dev/null takes its place (and counts, like a closed
  // stream, as not redirected).
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd >= 0 && null_fd != fd) {
      ::dup2(null_fd, fd);
      ::close(null_fd);
    } else if (null_fd == fd) {
      ::fcntl(fd, F_SETFD, 0);  // a standard stream stays open across exec
    }
  }

  for (const int fd : {STDIN_FILENO, STDOUT_FILENO}) {
    termios settings{};
    if (::isatty(fd) && ::tcgetattr(fd, &settings) == 0) {
      saved_->terminals[saved_->terminal_count++] = {fd, settings};
    }
  }

  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGINT, &ignore, &saved_->interrupt);
  ::sigaction(SIGQUIT, &ignore, &saved_->quit);
  ::sigaction(SIGPIPE, &ignore, &saved_->broken_pipe);

  // No SA_RESTART: a blocking read or sleep returns EINTR so its caller can see the request.
  struct sigaction record {};
  record.sa_handler = record_end_request;
  sigemptyset(&record.sa_mask);
  record.sa_flags = 0;
  ::sigaction(SIGTERM, &record, &saved_->terminate);
  ::sigaction(SIGHUP, &record, &saved_->hang_up);
}

RunGuard::~RunGuard() {
  for (int i = 0; i < saved_->terminal_count; ++i) {
    const Saved::Terminal& terminal = saved_->terminals[i];
    termios now{};
    if (::tcgetattr(terminal.fd, &now) == 0 && same_terminal_settings(now, terminal.settings))
      continue;
    // From a background process group tcsetattr raises SIGTTOU, which would stop the process at
    // its very end; with SIGTTOU blocked the settings are put back instead.
    sigset_t ttou, old_mask;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    pthread_sigmask(SIG_BLOCK, &ttou, &old_mask);
    ::tcsetattr(terminal.fd, TCSANOW, &terminal.settings);
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  }
  ::sigaction(SIGHUP, &saved_->hang_up, nullptr);
  ::sigaction(SIGTERM, &saved_->terminate, nullptr);
  ::sigaction(SIGPIPE, &saved_->broken_pipe, nullptr);
  ::sigaction(SIGQUIT, &saved_->quit, nullptr);
  ::sigaction(SIGINT, &saved_->interrupt, nullptr);
  live_guards.fetch_sub(1);
}

bool RunGuard::end_requested() {
  return end_request.load(std::memory_order_relaxed);
}

std::optional<std::string> no87_from_environment() {
  const char* value = std::getenv("NO87");
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace rdot::posix
