// The screen backend: the door through which the display shows the screen and takes typed keys.
//
// A backend opens the graphics screen, shows the view of the screen that a call hands over, moves
// typed keys into the key queue and waits for input. The view is valid for that call only: a
// backend keeps nothing of the core between calls (only its own copies, such as the pixels it
// last showed). The core calls it; it never calls the core back and never ends the process: a
// closed window or a signal comes back as HostStatus::end_requested, which the display turns into
// the end of the run. The standard streams, the clock and the terminal are the System's.
#pragma once

#include "display/graphics_screen.h"
#include "display/key_queue.h"

namespace rdot {

enum class HostStatus {
  running,
  end_requested,  // the window was closed, or SIGTERM / SIGHUP arrived
  no_more_input,  // a scripted backend has no more keys to give: the run stops at this key wait
};

// How a wait for redirected standard input lets the screen go on answering its window: an OS
// descriptor that turns readable when the screen has events (-1: none), and the longest wait
// before the screen must be asked again (-1: it need not be).
struct InputWake {
  int descriptor = -1;
  int timeout_ms = -1;
};

class ScreenBackend {
 public:
  virtual ~ScreenBackend() = default;

  // Opens the 320 x 200 graphics screen. False when the display cannot provide it (the caller
  // raises error 5).
  virtual bool open_graphics_screen() = 0;

  // Shows the screen as the view has it (the frame buffer in mode 7, the character screen in
  // mode 0). Called at every mode switch and before every key wait.
  virtual void present(const ScreenView& view) = 0;

  // Called while the program draws, every Display::progress_interval pixel operations. The
  // backend may present the view (at most once per frame interval), pace the drawing and move
  // typed keys into the queue.
  virtual HostStatus drawing_progress(const ScreenView& view, KeyQueue& keys) = 0;

  // Moves pending input into the queue without waiting. The view is what the screen shows now,
  // for a backend that must draw or save it while it handles its events.
  virtual HostStatus collect_input(const ScreenView& view, KeyQueue& keys) = 0;

  // Waits until input arrives or a short timeout passes (so that an end request is noticed
  // promptly), and moves it into the queue. REQUIRES: the queue is empty and the view has just
  // been presented. Must not burn CPU.
  virtual HostStatus wait_for_input(const ScreenView& view, KeyQueue& keys) = 0;

  // What a read of redirected standard input waits on besides the input, so that the screen is
  // asked (collect_input) whenever it has events or the timeout passes. Nothing by default.
  virtual InputWake input_wake() const { return {}; }
};

}  // namespace rdot
