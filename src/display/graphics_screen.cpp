#include "display/graphics_screen.h"

#include <algorithm>
#include <cstring>

#include "base/run_error.h"

namespace rdot {
namespace {

void blank_characters(Display& display) {
  display.characters.cells.fill(TextCell{' ', display.clear_foreground, display.clear_background});
}

void end_if_requested(HostStatus status) {
  if (status == HostStatus::end_requested) throw RunEnd{EndReason::end_requested};
  if (status == HostStatus::no_more_input) throw RunEnd{EndReason::stopped_at_wait};
}

}  // namespace

namespace detail {

void raise_illegal_function_call() {
  throw RunError(ErrorCode::illegal_function_call);
}

void set_last_point_off_screen(Display& display, double x, double y) {
  // Clamping first keeps the rounded value inside 16 bits; NaN fails the first test.
  const auto saturated = [](double value) {
    const double low = value > -32768.0 ? value : -32768.0;
    const double clamped = low < 32767.0 ? low : 32767.0;
    return static_cast<std::int16_t>(static_cast<std::int64_t>(screen_offset(clamped)));
  };
  display.last_point = {saturated(x), saturated(y)};
}

}  // namespace detail

Display::Display(Host& host_in, int startup_columns_in)
    : host(&host_in),
      startup_columns(startup_columns_in),
      input_redirected(host_in.input_redirected()),
      output_redirected(host_in.output_redirected()) {
  characters.columns = startup_columns;
  blank_characters(*this);
}

void set_screen_mode(Display& display, std::int16_t mode) {
  if (mode == display.mode) return;
  if (mode == 7) {
    if (!display.host->open_graphics_screen()) throw RunError(ErrorCode::illegal_function_call);
    display.frame.fill(0);
    display.text_foreground = 15;
    display.text_background = 0;
    display.clear_foreground = 0;
    display.clear_background = 0;
    display.last_point = {};
  } else if (mode == 0) {
    // The character screen keeps the width of the mode being left: 40 columns after mode 7. The
    // frame buffer's content is kept as the last graphics screen for callers that read the picture.
    display.characters.columns = text_columns_graphics;
    display.text_foreground = 7;
    display.text_background = 0;
    display.clear_foreground = 7;
    display.clear_background = 0;
    blank_characters(display);
  } else {
    throw RunError(ErrorCode::illegal_function_call);
  }
  display.mode = mode;
  display.cursor = {};
  ++display.frame_version;
  display.host->present(display);
}

void clear_screen(Display& display) {
  if (display.mode == 7) {
    display.frame.fill(0);
    display.last_point = {};
  } else {
    blank_characters(display);
  }
  display.cursor = {};
  ++display.frame_version;
}

void report_drawing_progress(Display& display) {
  display.pixel_ops_until_progress = Display::progress_interval;
  end_if_requested(display.host->drawing_progress(display, display.keys));
}

void present_screen(Display& display) {
  display.host->present(display);
}

void wait_for_input(Display& display) {
  if (!display.keys.empty()) return;
  end_if_requested(display.host->wait_for_input(display.keys));
}

void collect_input(Display& display) {
  end_if_requested(display.host->collect_input(display.keys));
}

}  // namespace rdot
