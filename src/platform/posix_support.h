// The POSIX side of a run: the local clock, the standard streams, the terminal and the signals.
// PosixSystem puts the first three behind the core's System door.
//
// StandardStreams classifies its two descriptors once, when it is built, and never changes that
// answer (see counts_as_redirected). Its reads and writes retry after a signal and never raise
// SIGPIPE, so a vanished reader costs the output and nothing more.
// RunGuard owns the process-wide signal dispositions and the terminal's settings for the life of a
// run and puts both back as it found them. Only one RunGuard may exist at a time.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "display/screen_backend.h"
#include "display/system.h"

struct termios;

namespace rdot::posix {

// Whether a standard stream counts as redirected: only what a shell redirection makes, a regular
// file or a pipe (named or not). A terminal, /dev/null or any other device, a socket (a service
// manager's log, a desktop launcher's journal) and a closed descriptor do not: the program then
// takes its keys from the window and shows its text there.
bool counts_as_redirected(int fd);

// True when two terminal settings are the same in every field that `stty -a` shows: the four
// mode flag sets, the control characters and both speeds.
bool same_terminal_settings(const ::termios& a, const ::termios& b);

// The local time of day; hundredths come from the sub-second part of the real-time clock.
ClockReading read_local_clock();

class StandardStreams {
 public:
  // Classifies descriptors 0 and 1.
  StandardStreams();
  // Classifies the given descriptors instead (for tests and for hosts that keep their own). The
  // descriptors stay owned by the caller and must outlive this object.
  StandardStreams(int input_fd, int output_fd);

  bool input_redirected() const { return input_redirected_; }
  bool output_redirected() const { return output_redirected_; }
  // Both descriptors are terminals: only then does the fatal error report ask for a key.
  bool both_terminals() const { return both_terminals_; }

  // One byte of input, or -1 at its end or on an error. Retries after a signal, except once
  // RunGuard::end_requested() is true, when it gives -1 so that a blocked read ends the run.
  int read_input_byte();

  // Waits, without using the CPU, until a byte of input (or its end) can be read without
  // blocking: true. False when the descriptor also (unless -1) became readable first, timeout_ms
  // passed (-1: no limit), or a signal arrived. For a screen that must answer its window while a
  // redirected read waits.
  bool wait_input_ready(int also, int timeout_ms);

  // Writes all of bytes unless the output fails. A closed pipe, a full disk or any other error
  // loses the rest, and is kept (output_error()): false, then and for every later call, which
  // writes nothing. A non-blocking descriptor that stays full for a second is given up too, but
  // its reader may yet read: only those bytes are lost, and the result is true. A write blocked
  // on a reader that does not read gives up when SIGTERM or SIGHUP asks the run to end: false,
  // with no error kept. Never raises SIGPIPE.
  bool write_output(std::string_view bytes);
  // The errno of the failure that ended the output, or 0 while it works.
  int output_error() const { return output_error_; }

  // The pause of the fatal error report. When the input is a terminal: sleeps about 250 ms,
  // discards the keys typed ahead, reads one key in raw mode without echo (Ctrl+C included, as an
  // ordinary key) and restores the terminal's settings exactly. Returns at once when the input is
  // not a terminal, and early when the terminal hangs up or RunGuard::end_requested() turns true.
  void wait_terminal_key();

 private:
  int input_fd_;
  int output_fd_;
  bool input_redirected_;
  bool output_redirected_;
  bool both_terminals_;
  int output_error_ = 0;
};

// The system of a real run: the local clock, standard input and output (descriptors 0 and 1,
// classified once, when it is built) and the terminal behind standard input.
class PosixSystem final : public System {
 public:
  ClockReading local_time() override { return read_local_clock(); }
  bool input_redirected() const override { return streams_.input_redirected(); }
  bool output_redirected() const override { return streams_.output_redirected(); }
  bool streams_are_terminals() const override { return streams_.both_terminals(); }
  int read_input_byte() override { return streams_.read_input_byte(); }
  bool wait_input_ready(const InputWake& wake) override {
    return streams_.wait_input_ready(wake.descriptor, wake.timeout_ms);
  }
  bool write_output(std::string_view bytes) override { return streams_.write_output(bytes); }
  void wait_terminal_key() override { streams_.wait_terminal_key(); }
  // Why standard output stopped taking bytes (an errno), or 0.
  int output_error() const { return streams_.output_error(); }

 private:
  StandardStreams streams_;
};

// Lives for the run. While it exists SIGINT and SIGQUIT are ignored (the break key never
// interrupts a run), SIGPIPE is ignored, and SIGTERM and SIGHUP only set the flag that
// end_requested() reads, so the host can end the run as a normal end. Saves the terminal's
// settings when descriptor 0 or 1 is a terminal. The destructor puts back the old signal
// dispositions and, where they changed, the terminal's settings.
class RunGuard {
 public:
  RunGuard();
  ~RunGuard();
  RunGuard(const RunGuard&) = delete;
  RunGuard& operator=(const RunGuard&) = delete;

  // True once SIGTERM or SIGHUP arrived during this guard's life (the flag is cleared when a
  // guard is built). Safe to call from any thread.
  static bool end_requested();

 private:
  struct Saved;
  std::unique_ptr<Saved> saved_;
};

// The value of NO87 (the text after the equals sign, untouched) when the variable is set, even if
// that text is empty.
std::optional<std::string> no87_from_environment();

}  // namespace rdot::posix
