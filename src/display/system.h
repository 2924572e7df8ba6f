// The system: what a run asks of the machine besides the screen, in the manner of an Env.
//
// The local clock, the standard streams (whether each is redirected, one byte in, bytes out) and
// the terminal's key wait of the fatal error report. The POSIX implementation talks to the real
// ones; a memory implementation scripts and captures them for the headless renderer and the
// tests. It holds nothing of the core.
#pragma once

#include <string_view>

namespace rdot {

struct InputWake;

// A reading of the local clock.
struct ClockReading {
  int hours = 0;       // 0 to 23
  int minutes = 0;     // 0 to 59
  int seconds = 0;     // 0 to 59
  int hundredths = 0;  // 0 to 99
};

class System {
 public:
  virtual ~System() = default;

  // The local time of day.
  virtual ClockReading local_time() = 0;

  // Standard streams. Redirected means a regular file or a pipe; the answer never changes.
  virtual bool input_redirected() const = 0;
  virtual bool output_redirected() const = 0;
  // Both standard streams are terminals: the fatal error report may prompt and wait for a key.
  virtual bool streams_are_terminals() const = 0;
  // One byte of standard input, or -1 at its end (or when the run is asked to end meanwhile).
  virtual int read_input_byte() = 0;
  // Waits, without burning CPU, until read_input_byte would not block: true. False when the
  // wake's descriptor turned readable first, its timeout passed, or the run is asked to end.
  virtual bool wait_input_ready(const InputWake& wake) = 0;
  // Writes all of bytes to standard output. False once the output can no longer be written (its
  // reader gone, a full disk, any other error but a reader that stalls): these bytes and all
  // later ones are lost. False too when the run is asked to end while a write waits for a reader
  // that does not read. Redirected output that fails ends the run (EndReason::output_failed).
  virtual bool write_output(std::string_view bytes) = 0;

  // The pause of the fatal error report: waits briefly, discards keys typed ahead on the terminal,
  // then reads one key from it without echo, leaving the terminal's settings as they were.
  virtual void wait_terminal_key() = 0;
};

}  // namespace rdot
