/*
 * Holds the display's state changes that are not inlined into the pixel loops: mode switches,
 * clears, the last point and the exchanges with the screen backend. A change to the picture raises
 * frame_version, and the backend then receives a view that refers into the display, not a copy of
 * it. The status that an input or progress call returns becomes a RunEnd exception here, so the
 * end of a run unwinds through the drawing code.
 */
#include "display/graphics_screen.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <utility>

#include "base/run_error.h"
#include "display/screen_backend.h"
#include "display/system.h"

namespace rdot {
namespace {

void blank_characters(Display& display) {
  // Sixteen cells make 48 bytes, a whole number of 16-byte stores.
  const TextCell blank{' ', display.clear_foreground, display.clear_background};
  // The cells take 80 * 25 * 3 = 6000 bytes, which is 125 patterns of 48; a size that left a
  // remainder would make the last copy run past the array.
  static_assert(sizeof(TextCell) == 3 && sizeof(display.characters.cells) % 48 == 0);
  std::array<TextCell, 16> pattern;
  pattern.fill(blank);
  auto* bytes = reinterpret_cast<std::uint8_t*>(display.characters.cells.data());
  for (std::size_t i = 0; i < sizeof(display.characters.cells); i += sizeof(pattern))
    std::memcpy(bytes + i, pattern.data(), sizeof(pattern));
}

// Any other status returns normally and the run goes on.
void end_if_requested(HostStatus status) {
  if (status == HostStatus::end_requested) throw RunEnd{EndReason::end_requested};
  if (status == HostStatus::no_more_input) throw RunEnd{EndReason::stopped_at_wait};
}

}  // namespace

void fill_frame(FrameBuffer& frame, std::uint8_t value) {
  std::memset(frame.data(), value, frame.size());
}

namespace detail {

void raise_illegal_function_call() {
  throw RunError(ErrorCode::illegal_function_call);
}

void set_last_point_off_screen(Display& display, double x, double y) {
  // Clamping first keeps the rounded value inside 16 bits; NaN fails the first test.
  const auto saturated = [](double value) {
    // NaN compares false and so becomes -32768; 40000 passes here and is cut to 32767 by the next
    // line.
    const double low = value > -32768.0 ? value : -32768.0;
    const double clamped = low < 32767.0 ? low : 32767.0;
    // The offset is unsigned, so going through int64 brings a negative coordinate's sign back.
    return static_cast<std::int16_t>(static_cast<std::int64_t>(screen_offset(clamped)));
  };
  display.last_point = {saturated(x), saturated(y)};
}

}  // namespace detail

Display::Display(ScreenBackend& screen_in, System& system_in, int startup_columns)
    : screen(&screen_in),
      system(&system_in),
      input_redirected(system_in.input_redirected()),
      output_redirected(system_in.output_redirected()) {
  fill_frame(frame, 0);
  characters.columns = startup_columns;
  blank_characters(*this);
}

void set_screen_mode(Display& display, std::int16_t mode) {
  if (mode == display.mode) return;
  if (mode == 7) {
    // Opened before any field changes, so a refusal leaves the display in its old mode.
    if (!display.screen->open_graphics_screen()) throw RunError(ErrorCode::illegal_function_call);
    fill_frame(display.frame, 0);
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
    // Must follow the clear colours above, which it reads for the blank cells.
    blank_characters(display);
  } else {
    throw RunError(ErrorCode::illegal_function_call);
  }
  display.mode = mode;
  display.cursor = {};
  // Raised before presenting, because the view copies the number.
  ++display.frame_version;
  display.screen->present(view_of(display));
}

void clear_screen(Display& display) {
  if (display.mode == 7) {
    fill_frame(display.frame, 0);
    display.last_point = {};
  } else {
    blank_characters(display);
  }
  display.cursor = {};
  ++display.frame_version;
}

void report_drawing_progress(Display& display) {
  // Reset first, since the next line may throw; a counter left at 0 would wrap at the next
  // decrement and put off the next report by about four billion operations.
  display.pixel_ops_until_progress = Display::progress_interval;
  end_if_requested(display.screen->drawing_progress(view_of(display), display.keys));
}

void set_last_point_at(Display& display, int x, int y) {
  if (x >= -32768 && x <= 32767 && y >= -32768 && y <= 32767) {
    display.last_point = {static_cast<std::int16_t>(x), static_cast<std::int16_t>(y)};
  } else {
    // One coordinate out of range sends both this way: (40000, 10) is stored as (32767, 10).
    detail::set_last_point_off_screen(display, x, y);
  }
}

void present_screen(Display& display) {
  display.screen->present(view_of(display));
}

void wait_for_input(Display& display) {
  if (!display.keys.empty()) return;
  end_if_requested(display.screen->wait_for_input(view_of(display), display.keys));
}

void collect_input(Display& display) {
  end_if_requested(display.screen->collect_input(view_of(display), display.keys));
}

}  // namespace rdot
