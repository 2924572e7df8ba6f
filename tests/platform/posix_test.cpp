#include "platform/posix_support.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "terminal.h"

namespace rdot::posix {
namespace {

// Runs body in a forked child and returns its exit status (or 128 + signal when it was killed), so
// that changes to descriptors 0 and 1 or to signal dispositions stay out of the test process.
int run_in_child(const std::function<int()>& body) {
  const pid_t child = ::fork();
  // _exit skips exit handlers and stdio flushing, so the child neither repeats output the parent
  // had buffered nor runs its teardown. Only the low 8 bits of the result survive, and a failed
  // EXPECT in the child does not reach the parent, so the body must return its verdict.
  if (child == 0) ::_exit(body());
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child killed by SIGPIPE (13), for example, gives 141, apart from the small codes the bodies
  // return.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Owns both ends of a pipe. An end of -1 is already closed, so a test can close one early and the
// destructor will not close that number again, when it may belong to another descriptor.
struct Pipe {
  int read_end = -1;
  int write_end = -1;
  Pipe() {
    int fds[2];
    // EXPECT rather than ASSERT, because ASSERT returns from the function and cannot be used in a
    // constructor.
    EXPECT_EQ(::pipe(fds), 0);
    read_end = fds[0];
    write_end = fds[1];
  }
  ~Pipe() {
    close_read();
    close_write();
  }
  void close_read() {
    if (read_end >= 0) ::close(read_end);
    read_end = -1;
  }
  void close_write() {
    if (write_end >= 0) ::close(write_end);
    write_end = -1;
  }
};

// A timeout of 0 only looks. A hang-up or error also makes poll return a positive count, so true
// means that a read would not block, not that data is there.
bool readable(int fd, int timeout_ms) {
  pollfd wanted{fd, POLLIN, 0};
  return ::poll(&wanted, 1, timeout_ms) > 0;
}

// Only what a shell redirection makes counts as redirected: a regular file or a pipe. Each kind
// of descriptor is tried as standard input (output /dev/null) and as standard output (input
// /dev/null), and the prompt's rule (both streams terminals) with both sides the same.
TEST(StandardStreams, ClassifiesEachKindOfDescriptor) {
  Pipe pipe;
  int sockets[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
  char folder[] = "/tmp/rdot_posix_test_XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string file_name = std::string(folder) + "/file";
  const std::string fifo_name = std::string(folder) + "/fifo";
  const int file = ::open(file_name.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(file, 0);
  ASSERT_EQ(::mkfifo(fifo_name.c_str(), 0600), 0);
  const int fifo = ::open(fifo_name.c_str(), O_RDWR);  // read-write: opens without a partner
  ASSERT_GE(fifo, 0);
  const int null_device = ::open("/dev/null", O_RDWR);
  // Without a terminal here the other kinds are still told apart; the skip says what is left out.
  int master = -1, slave = -1;
  const bool have_terminal = !rdot::testing::missing_terminal();
  if (have_terminal) {
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  }
  const int closed = ::dup(file);
  ::close(closed);

  struct Case {
    const char* name;
    int fd;
    bool redirected;
    bool terminal;
  };
  std::vector<Case> cases = {
      {"regular file", file, true, false},
      {"pipe read end", pipe.read_end, true, false},
      {"pipe write end", pipe.write_end, true, false},
      {"named pipe (FIFO)", fifo, true, false},
      {"socket (a service's log)", sockets[0], false, false},
      {"/dev/null", null_device, false, false},
      {"closed descriptor", closed, false, false},
  };
  if (have_terminal) cases.push_back({"terminal", slave, false, true});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(counts_as_redirected(c.fd), c.redirected);
    const StandardStreams as_input(c.fd, null_device);
    EXPECT_EQ(as_input.input_redirected(), c.redirected);
    EXPECT_FALSE(as_input.output_redirected());
    const StandardStreams as_output(null_device, c.fd);
    EXPECT_FALSE(as_output.input_redirected());
    EXPECT_EQ(as_output.output_redirected(), c.redirected);
    EXPECT_FALSE(as_input.both_terminals());
    EXPECT_FALSE(as_output.both_terminals());
    EXPECT_EQ(StandardStreams(c.fd, c.fd).both_terminals(), c.terminal);
  }
  if (have_terminal) {
    EXPECT_FALSE(StandardStreams(slave, file).both_terminals());
    EXPECT_FALSE(StandardStreams(file, slave).both_terminals());
  }
  for (const int fd : {sockets[0], sockets[1], file, fifo, null_device, master, slave})
    ::close(fd);
  ::unlink(file_name.c_str());
  ::unlink(fifo_name.c_str());
  ::rmdir(folder);
  if (!have_terminal) GTEST_SKIP() << "the terminal case: " << *rdot::testing::missing_terminal();
}

TEST(StandardStreams, DefaultConstructorLooksAtDescriptorsZeroAndOne) {
  // Input a pipe, output /dev/null; then the other way round.
  const auto classify = [](bool pipe_in) {
    return run_in_child([pipe_in] {
      int fds[2];
      // 10 lies outside the 0 to 3 that the flags below can form, so a setup failure is not taken
      // for a classification.
      if (::pipe(fds) != 0) return 10;
      const int null_device = ::open("/dev/null", O_RDWR);
      ::dup2(pipe_in ? fds[0] : null_device, 0);
      ::dup2(pipe_in ? null_device : fds[1], 1);
      const StandardStreams streams;
      // One bit per stream: 1 for input, 2 for output. Comparing with exactly 1 or 2 also proves
      // that the other stream was not redirected; both would give 3.
      return (streams.input_redirected() ? 1 : 0) | (streams.output_redirected() ? 2 : 0);
    });
  };
  EXPECT_EQ(classify(true), 1);
  EXPECT_EQ(classify(false), 2);
}

TEST(StandardStreams, ReadsEveryByteValueThenReportsTheEnd) {
  Pipe pipe;
  // The length is given because the data holds a zero byte, where a string function would stop
  // after two.
  ASSERT_EQ(::write(pipe.write_end, "a\xff\0z", 4), 4);
  // With the write end open, the read after the fourth byte would block instead of finding the
  // end.
  pipe.close_write();
  StandardStreams streams(pipe.read_end, -1);
  EXPECT_EQ(streams.read_input_byte(), 'a');
  // 0xff must come back as 255. Widened from a signed char it would be -1, the same as the end.
  EXPECT_EQ(streams.read_input_byte(), 0xff);
  EXPECT_EQ(streams.read_input_byte(), 0);
  EXPECT_EQ(streams.read_input_byte(), 'z');
  EXPECT_EQ(streams.read_input_byte(), -1);
  EXPECT_EQ(streams.read_input_byte(), -1);
}

TEST(StandardStreams, ReadingAClosedDescriptorIsTheEnd) {
  StandardStreams streams(-1, -1);
  EXPECT_EQ(streams.read_input_byte(), -1);
}

TEST(StandardStreams, LargeWriteThroughAPipeArrivesWhole) {
  Pipe pipe;
  // 1 MiB is far more than a pipe holds by default on Linux (64 KiB), so the writer depends on the
  // reader draining it meanwhile.
  std::string sent(1 << 20, '\0');
  // The product alone repeats every 256 bytes; the shifted term adds one every 512. Bytes 0 and
  // 256 are both 0 but byte 512 is 1, so a lost or swapped block shows up.
  for (std::size_t i = 0; i < sent.size(); ++i)
    sent[i] = static_cast<char>(i * 131 + (i >> 9));
  std::string received;
  std::thread reader([&] {
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(pipe.read_end, buffer, sizeof buffer)) > 0)
      received.append(buffer, got);
  });
  StandardStreams(-1, pipe.write_end).write_output(sent);
  // The reader's loop ends only when the last write end is closed, so this must come before the
  // join.
  pipe.close_write();
  reader.join();
  // Not EXPECT_EQ, which would print the contents of both strings on failure.
  EXPECT_TRUE(received == sent) << "received " << received.size() << " of " << sent.size();
}

// A reader gone or a full disk: the write fails (then and ever after) with the reason kept, and
// no SIGPIPE is raised. A reader that stalls costs only the bytes it did not take.
TEST(StandardStreams, FailingOutputGivesUpWithoutSignalOrHang) {
  // SIGPIPE at its default disposition would kill the child; the write must survive it anyway.
  const int closed_pipe = run_in_child([] {
    ::signal(SIGPIPE, SIG_DFL);
    int fds[2];
    if (::pipe(fds) != 0) return 10;
    ::close(fds[0]);
    StandardStreams streams(-1, fds[1]);
    if (streams.write_output("nobody reads this")) return 12;
    if (streams.write_output(std::string(100000, 'x'))) return 13;
    if (streams.output_error() != EPIPE) return 14;
    sigset_t pending;
    sigpending(&pending);
    return sigismember(&pending, SIGPIPE) ? 11 : 0;
  });
  EXPECT_EQ(closed_pipe, 0);

  const int full_disk = run_in_child([] {
    const int full = ::open("/dev/full", O_WRONLY);
    if (full < 0) return 0;  // no /dev/full here: nothing to show
    StandardStreams streams(-1, full);
    if (streams.write_output("no space")) return 12;
    return streams.output_error() == ENOSPC ? 0 : 14;
  });
  EXPECT_EQ(full_disk, 0);

  // A non-blocking pipe that nobody drains: the write stops once the pipe stays full, but the
  // reader is still there: the output goes on.
  Pipe stalled;
  ASSERT_EQ(::fcntl(stalled.write_end, F_SETFL, O_NONBLOCK), 0);
  StandardStreams streams(-1, stalled.write_end);
  EXPECT_TRUE(streams.write_output(std::string(1 << 20, 'y')));
  EXPECT_EQ(streams.output_error(), 0);
  EXPECT_TRUE(readable(stalled.read_end, 0));
}

TEST(StandardStreams, WaitTerminalKeyReturnsAtOnceWithoutATerminal) {
  Pipe pipe;
  ASSERT_EQ(::write(pipe.write_end, "k", 1), 1);
  StandardStreams(pipe.read_end, -1).wait_terminal_key();
  // The byte meant for the program's input is still there.
  char byte = 0;
  EXPECT_EQ(::read(pipe.read_end, &byte, 1), 1);
  EXPECT_EQ(byte, 'k');
}

TEST(StandardStreams, WaitTerminalKeyDiscardsTypeAheadReadsOneKeyAndRestoresTheTerminal) {
  RDOT_SKIP_IF_MISSING(rdot::testing::missing_terminal());
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios before{};
  ASSERT_EQ(::tcgetattr(slave, &before), 0);
  ASSERT_TRUE(before.c_lflag & ECHO);
  ASSERT_TRUE(before.c_lflag & ICANON);

  ASSERT_EQ(::write(master, "typed ahead\n", 12), 12);
  ASSERT_TRUE(readable(slave, 5000)) << "the type-ahead never reached the terminal";
  std::atomic<bool> returned{false};
  std::thread waiter([&] {
    StandardStreams(slave, slave).wait_terminal_key();
    returned = true;
  });

  // Wait for raw mode, which comes before the pause: nothing typed from now on is echoed.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  termios during{};
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(::tcgetattr(slave, &during), 0);
  } while ((during.c_lflag & ICANON) && std::chrono::steady_clock::now() < deadline);
  EXPECT_FALSE(during.c_lflag & (ICANON | ECHO | ISIG));
  EXPECT_FALSE(returned);
  char drained[256];
  while (readable(master, 50))
    ASSERT_GT(::read(master, drained, sizeof drained), 0);

  // A cursor key: three bytes, one key. What is typed during the pause is discarded too, so the key
  // is sent again until the wait takes one.
  for (int attempt = 0; attempt < 20 && !returned; ++attempt) {
    ASSERT_EQ(::write(master, "\x1b[A", 3), 3);
    for (int i = 0; i < 60 && !returned; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  waiter.join();

  termios after{};
  ASSERT_EQ(::tcgetattr(slave, &after), 0);
  EXPECT_TRUE(testing::same_terminal_settings(before, after));
  // Look for leftovers without waiting for a whole line.
  termios probe = after;
  probe.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  probe.c_cc[VMIN] = 0;
  probe.c_cc[VTIME] = 1;
  ASSERT_EQ(::tcsetattr(slave, TCSANOW, &probe), 0);
  char left[64];
  EXPECT_EQ(::read(slave, left, sizeof left), 0) << "type-ahead or the rest of the key was left";
  EXPECT_FALSE(readable(master, 0)) << "the key was echoed";
  ::close(master);
  ::close(slave);
}

// At namespace scope because a signal handler is a plain function and cannot capture a local.
std::atomic<int> handler_calls{0};
void count_signal(int) {
  ++handler_calls;
}

TEST(RunGuard, IgnoresBreakKeysRecordsEndRequestsAndRestoresHandlers) {
  // The position in this list links each signal to its saved action in original.
  const int guarded[] = {SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGHUP};
  struct sigaction counting {};
  counting.sa_handler = count_signal;
  sigemptyset(&counting.sa_mask);
  struct sigaction original[5];
  for (int i = 0; i < 5; ++i)
    ::sigaction(guarded[i], &counting, &original[i]);
  handler_calls = 0;

  {
    RunGuard guard;
    ::raise(SIGINT);
    ::raise(SIGQUIT);
    ::raise(SIGPIPE);
    // The test's own handler was displaced, and the default actions, which would have ended the
    // process, did not run either.
    EXPECT_EQ(handler_calls, 0);
    EXPECT_FALSE(RunGuard::end_requested());
    ::raise(SIGTERM);
    EXPECT_TRUE(RunGuard::end_requested());
  }
  for (const int signal_number : guarded) {
    struct sigaction now {};
    ::sigaction(signal_number, nullptr, &now);
    EXPECT_EQ(now.sa_handler, count_signal) << "signal " << signal_number;
  }
  ::raise(SIGINT);
  // Exactly one call, from the raise just above: nothing raised under the guard was passed on or
  // delivered late.
  EXPECT_EQ(handler_calls, 1);

  {
    RunGuard guard;
    EXPECT_FALSE(RunGuard::end_requested()) << "a new run starts without an end request";
    ::raise(SIGHUP);
    EXPECT_TRUE(RunGuard::end_requested());
  }
  EXPECT_EQ(handler_calls, 1);
  for (int i = 0; i < 5; ++i)
    ::sigaction(guarded[i], &original[i], nullptr);
}

TEST(RunGuard, EndRequestEndsABlockedRead) {
  RunGuard guard;
  Pipe pipe;  // stays open and empty: the read would block for ever
  std::atomic<int> result{0};
  std::atomic<bool> done{false};
  std::thread reader([&] {
    result = StandardStreams(pipe.read_end, -1).read_input_byte();
    done = true;
  });
  // Keep signalling until the read gives up: the first signal may come before the read starts.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done && std::chrono::steady_clock::now() < deadline) {
    ::pthread_kill(reader.native_handle(), SIGTERM);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!done) {
    // The read then returns 'x' (120) instead of -1, so the result check below fails while the
    // join still completes.
    EXPECT_EQ(::write(pipe.write_end, "x", 1), 1);  // unblock the reader to fail cleanly
  }
  reader.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(result, -1);
}

TEST(RunGuard, EndRequestBeforeTheReadEndsItAtOnce) {
  // The signal is raised before the reader thread exists, so no interruption can end its read; the
  // recorded request has to.
  RunGuard guard;
  ::raise(SIGTERM);
  ASSERT_TRUE(RunGuard::end_requested());
  Pipe pipe;
  std::atomic<bool> done{false};
  std::atomic<int> result{0};
  std::thread reader([&] {
    result = StandardStreams(pipe.read_end, -1).read_input_byte();
    done = true;
  });
  // Up to 200 x 10 ms = 2 seconds for a call that should return at once.
  for (int i = 0; i < 200 && !done; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!done) {
    ADD_FAILURE() << "a read after the end request blocked";
    EXPECT_EQ(::write(pipe.write_end, "x", 1), 1);
  }
  reader.join();
  EXPECT_EQ(result, -1);
}

TEST(RunGuard, OpensDevNullOnClosedStandardDescriptors) {
  EXPECT_EQ(run_in_child([] {
              ::close(STDOUT_FILENO);
              RunGuard guard;
              struct stat status {};
              // fstat fails on a descriptor that is still closed, which separates 1 (nothing
              // opened) from 2 (the wrong kind opened).
              if (::fstat(STDOUT_FILENO, &status) != 0) return 1;
              return S_ISCHR(status.st_mode) && !StandardStreams().output_redirected() ? 0 : 2;
            }),
            0);
}

TEST(RunGuard, PutsTheTerminalBackAsItFoundIt) {
  RDOT_SKIP_IF_MISSING(rdot::testing::missing_terminal());
  const int status = run_in_child([] {
    int master = -1, slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return 10;
    ::dup2(slave, 0);
    termios before{};
    ::tcgetattr(0, &before);
    {
      RunGuard guard;
      termios changed = before;
      changed.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
      changed.c_cc[VMIN] = 0;
      ::tcsetattr(0, TCSANOW, &changed);
    }
    termios after{};
    ::tcgetattr(0, &after);
    return same_terminal_settings(before, after) ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
}

time_t realtime_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec;
}

TEST(LocalClock, ReadsTheTimeOfDayInTheLocalZone) {
  const char* old_zone = std::getenv("TZ");
  // Copied because the setenv calls below may overwrite or free the text getenv points to.
  const std::string saved = old_zone ? old_zone : "";
  const struct {
    const char* zone;
    long offset_seconds;  // east of UTC
  } zones[] = {{"UTC0", 0}, {"EST5", -5 * 3600}, {"<+0530>-5:30", 5 * 3600 + 1800}};
  // TZ counts hours west of UTC, so its sign is the reverse of offset_seconds: EST5 is -18000 and
  // -5:30 is +19800.
  for (const auto& z : zones) {
    ::setenv("TZ", z.zone, 1);
    // Bracketed by the clock the reading uses: time() reads a coarser clock that can lag behind it.
    const time_t start = realtime_seconds();
    const ClockReading reading = read_local_clock();
    const time_t end = realtime_seconds();
    const long of_day = reading.hours * 3600L + reading.minutes * 60L + reading.seconds;
    bool matches = false;
    // The reading may fall on either side of a second's boundary, so every second from start to
    // end is accepted.
    for (time_t t = start; t <= end; ++t) {
      // The second remainder keeps the result from going negative: t = 3600 in EST5 gives -14400,
      // then 72000, which is 20:00 the day before.
      const long expected = ((static_cast<long>(t) + z.offset_seconds) % 86400 + 86400) % 86400;
      matches = matches || expected == of_day;
    }
    EXPECT_TRUE(matches) << z.zone << ": " << reading.hours << ":" << reading.minutes << ":"
                         << reading.seconds;
    EXPECT_GE(reading.hundredths, 0);
    EXPECT_LE(reading.hundredths, 99);
  }
  // A variable that was unset is removed again, not set to an empty text.
  if (old_zone) {
    ::setenv("TZ", saved.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

TEST(Environment, No87IsTakenAsItIs) {
  ::unsetenv("NO87");
  EXPECT_EQ(no87_from_environment(), std::nullopt);
  // Leading spaces and an equals sign must come back untouched, neither trimmed nor parsed.
  for (const char* value : {"", "  coprocessor off", "x=y"}) {
    ::setenv("NO87", value, 1);
    EXPECT_EQ(no87_from_environment(), std::optional<std::string>(value));
  }
  ::unsetenv("NO87");
}

}  // namespace
}  // namespace rdot::posix
