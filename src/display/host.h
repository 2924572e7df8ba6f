// The door to the outside: what the display layer and the run ask of the platform.
//
// A Host shows the screen, brings typed keys into the key queue, reads the local clock and owns
// the standard streams. The core calls it; it never calls the core back and never ends the
// process: a closed window or a signal comes back as HostStatus::end_requested, which the display
// turns into the end of the run.
#pragma once

#include <string_view>

#include "display/key_queue.h"

namespace rdot {

struct Display;

// A reading of the local clock.
struct ClockReading {
  int hours = 0;       // 0 to 23
  int minutes = 0;     // 0 to 59
  int seconds = 0;     // 0 to 59
  int hundredths = 0;  // 0 to 99
};

enum class HostStatus {
  running,
  end_requested,  // the window was closed, or SIGTERM / SIGHUP arrived
  no_more_input,  // a scripted host has no more keys to give: the run stops at this key wait
};

class Host {
 public:
  virtual ~Host() = default;

  // Opens the 320 x 200 graphics screen. False when the display cannot provide it.
  virtual bool open_graphics_screen() = 0;

  // Shows the screen as it stands now (the frame buffer in mode 7, the character screen in mode 0).
  // Called before every key wait and at every mode switch.
  virtual void present(const Display& display) = 0;

  // Called while the program draws, every Display::progress_interval pixel operations. The host may
  // present (at most once per frame interval), pace the drawing and move typed keys into the queue.
  virtual HostStatus drawing_progress(const Display& display, KeyQueue& keys) = 0;

  // Moves pending input into the queue without waiting.
  virtual HostStatus collect_input(KeyQueue& keys) = 0;

  // Waits until input arrives (or a short timeout passes) and moves it into the queue. Called only
  // when the queue is empty and the screen has just been presented; it must not burn CPU.
  virtual HostStatus wait_for_input(KeyQueue& keys) = 0;

  // The local time of day.
  virtual ClockReading local_time() = 0;

  // Standard streams. Redirected means a regular file or a pipe.
  virtual bool input_redirected() const = 0;
  virtual bool output_redirected() const = 0;
  // Both standard streams are terminals: the fatal error report may prompt and wait for a key.
  virtual bool streams_are_terminals() const = 0;
  // One byte of standard input, or -1 at its end (or when the run is asked to end meanwhile).
  virtual int read_input_byte() = 0;
  virtual void write_output(std::string_view bytes) = 0;

  // The pause of the fatal error report: waits briefly, discards keys typed ahead on the terminal,
  // then reads one key from it without echo, leaving the terminal's settings as they were.
  virtual void wait_terminal_key() = 0;
};

}  // namespace rdot
