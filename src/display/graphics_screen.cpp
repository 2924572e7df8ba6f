#include "display/graphics_screen.h"

#include <algorithm>
#include <cstring>

#include "process/run_error.h"

namespace rdot {
namespace {

// Rounds to the nearest integer, ties to even, without depending on the floating-point
// environment's rounding calls: adding 1.5 x 2^52 leaves no fraction bits, so the hardware's
// round-to-nearest-even does the work. Values far outside the screen saturate.
inline std::int32_t round_coordinate(double value) {
  constexpr std::int32_t limit = 1 << 20;
  if (!(value > -limit && value < limit)) return value > 0 ? limit : -limit;
  constexpr double magic = 6755399441055744.0;
  return static_cast<std::int32_t>((value + magic) - magic);
}

inline std::int16_t saturate_int16(std::int32_t value) {
  return static_cast<std::int16_t>(std::clamp<std::int32_t>(value, -32768, 32767));
}

inline bool on_screen(std::int32_t x, std::int32_t y) {
  return static_cast<std::uint32_t>(x) < static_cast<std::uint32_t>(screen_width) &&
         static_cast<std::uint32_t>(y) < static_cast<std::uint32_t>(screen_height);
}

inline void count_pixel_operation(Display& display) {
  if (--display.pixel_ops_until_progress == 0) report_drawing_progress(display);
}

void require_graphics(const Display& display) {
  if (display.mode != 7) throw RunError(ErrorCode::illegal_function_call);
}

void blank_characters(Display& display) {
  display.characters.cells.fill(TextCell{' ', display.clear_foreground, display.clear_background});
}

void end_if_requested(HostStatus status) {
  if (status == HostStatus::end_requested) throw RunEnd{EndReason::end_requested};
  if (status == HostStatus::no_more_input) throw RunEnd{EndReason::stopped_at_wait};
}

}  // namespace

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

void set_pixel(Display& display, double x, double y, std::int16_t colour) {
  require_graphics(display);
  const std::uint8_t low_bits = static_cast<std::uint8_t>(colour);
  const std::uint8_t capped = low_bits > 15 ? 15 : low_bits;
  const std::int32_t px = round_coordinate(x);
  const std::int32_t py = round_coordinate(y);
  display.last_point = {saturate_int16(px), saturate_int16(py)};
  if (on_screen(px, py)) {
    display.frame[py * screen_width + px] = capped;
    ++display.frame_version;
  }
  count_pixel_operation(display);
}

ColourIndex get_pixel(Display& display, double x, double y) {
  require_graphics(display);
  const std::int32_t px = round_coordinate(x);
  const std::int32_t py = round_coordinate(y);
  const ColourIndex value = on_screen(px, py) ? pixel_at(display, px, py) : ColourIndex{-1};
  count_pixel_operation(display);
  return value;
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
