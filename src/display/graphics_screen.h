// The emulated PC screen: text mode 0 and graphics mode 7 (320 x 200, 16 colours, 40 x 25 text
// cells of 8 x 8 pixels), clearing, and plotting and reading single pixels (runs of them in one
// call: pixel_runs.h).
//
// Display owns the whole display state: the current mode, the frame buffer of colour indices, the
// character screen of mode 0, the text cursor and colours, the last point and the key queue. It
// reaches the outside through two doors passed in: the screen backend that shows it all and takes
// the keys, and the system with the standard streams. The frame buffer is the only store of the
// picture; a pixel call touches one byte of it in constant time and never allocates.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <type_traits>

#include "base/rounding.h"
#include "base/run_error.h"
#include "display/key_queue.h"

namespace rdot {

class ScreenBackend;
class System;

// A pixel value 0 to 15, an index into the 16-colour palette; -1 for "no pixel" where noted.
using ColourIndex = std::int16_t;

inline constexpr int screen_width = 320;
inline constexpr int screen_height = 200;
inline constexpr int text_rows = 25;
inline constexpr int text_columns_graphics = 40;
inline constexpr int max_text_columns = 80;
inline constexpr int viewport_last_row = 24;

// Mode 7's pixels, row by row from the top, one colour index 0 to 15 per byte.
using FrameBuffer = std::array<std::uint8_t, screen_width * screen_height>;

// One cell of the mode 0 character screen.
struct TextCell {
  std::uint8_t code = ' ';
  std::uint8_t foreground = 7;
  std::uint8_t background = 0;
};

// Mode 0: 25 rows of 40 or 80 cells, stored row by row with a stride of max_text_columns.
struct CharacterScreen {
  int columns = 80;
  std::array<TextCell, max_text_columns * text_rows> cells{};
  TextCell& at(int row, int column) { return cells[(row - 1) * max_text_columns + (column - 1)]; }
  const TextCell& at(int row, int column) const {
    return cells[(row - 1) * max_text_columns + (column - 1)];
  }
};

// What a screen backend is handed to show: the screen of the mode in effect. It refers into the
// display and is valid only during the call that hands it over.
struct ScreenView {
  int mode;                           // 7: the frame buffer is shown; 0: the character screen
  std::uint64_t frame_version;        // grows whenever the content may have changed
  const FrameBuffer& frame;           // mode 7
  const CharacterScreen& characters;  // mode 0
};

struct TextCursor {
  int row = 1;     // 1 to 25
  int column = 1;  // 1 to 41; 41 is the deferred-wrap position
};

struct LastPoint {
  std::int16_t x = 160;
  std::int16_t y = 100;
};

struct Display {
  // Starts in mode 0 with the start-up text screen of the given width (80 on a colour display).
  // The screen and the system must outlive the display.
  Display(ScreenBackend& screen, System& system, int startup_columns = 80);

  // Pixel operations between two drawing_progress calls to the screen backend.
  static constexpr std::uint32_t progress_interval = 64;

  ScreenBackend* screen;
  System* system;
  int mode = 0;
  CharacterScreen characters;
  alignas(32) FrameBuffer frame;  // all 0 from the start; aligned for the fills' stores
  TextCursor cursor;
  std::uint8_t text_foreground = 7;
  std::uint8_t text_background = 0;
  std::uint8_t clear_foreground = 7;  // the cell colours that clearing paints
  std::uint8_t clear_background = 0;
  LastPoint last_point;
  KeyQueue keys;
  bool input_redirected;
  bool output_redirected;
  int output_column = 1;  // column of the next character written to redirected standard output
  std::uint32_t pixel_ops_until_progress = progress_interval;
  std::uint64_t frame_version = 0;  // grows whenever the screen's content may have changed
};

// The screen as the display shows it now, for the screen backend.
inline ScreenView view_of(const Display& display) {
  return {display.mode, display.frame_version, display.frame, display.characters};
}

// Switches to mode 0 or 7; a switch to the mode in effect changes nothing. Mode 7 opens the
// graphics screen through the screen backend and raises error 5 when it cannot be had. Other modes
// raise error 5.
void set_screen_mode(Display& display, std::int16_t mode);

// Clears the screen of the current mode and homes the text cursor.
void clear_screen(Display& display);

// Sets every byte of the frame to `value`, the memory fill of the clears.
void fill_frame(FrameBuffer& frame, std::uint8_t value);

// Plots one pixel (mode 7 only, else error 5). Coordinates are rounded to nearest, ties to even;
// points off the screen are ignored; the colour's low 8 bits are taken and capped at 15.
inline void set_pixel(Display& display, double x, double y, std::int16_t colour);

// Reads one pixel (mode 7 only, else error 5): its colour index, or -1 off the screen.
inline ColourIndex get_pixel(Display& display, double x, double y);

// The frame buffer's value at integer coordinates already known to be on the screen.
inline ColourIndex pixel_at(const Display& display, int x, int y) {
  return display.frame[y * screen_width + x];
}

// Hands control to the screen backend while drawing; called every progress_interval pixel
// operations.
void report_drawing_progress(Display& display);

// The colour set_pixel stores for `colour`: its low 8 bits, capped at 15.
constexpr std::uint8_t plotted_colour(std::int16_t colour) {
  const auto low_bits = static_cast<std::uint8_t>(colour);
  return low_bits > 15 ? 15 : low_bits;
}

// The last point as set_pixel at whole-number coordinates (x, y) leaves it.
void set_last_point_at(Display& display, int x, int y);

// Has the screen backend show the screen as it stands now.
void present_screen(Display& display);

// Moves typed keys into the queue without waiting. Raises RunEnd when the backend asks for the end
// of the run.
void collect_input(Display& display);

// When the key queue is empty, waits (without burning CPU) until the screen backend has input.
// Raises RunEnd when the backend asks for the end of the run or has no more input to give.
void wait_for_input(Display& display);

// The pixel calls are defined here so that the picture's loops compile them inline: they run more
// than a hundred thousand times per picture, and a call costs as much as the work.
namespace detail {

// Raises error 5, "Illegal function call". Out of line, so the pixel calls stay small.
[[noreturn]] void raise_illegal_function_call();

// For a point off the screen: stores the last point, each coordinate rounded and saturated to 16
// bits (NaN as -32768).
void set_last_point_off_screen(Display& display, double x, double y);

// `value` rounded to nearest, ties to even, as an unsigned offset: every value that does not round
// to 0 to 319 (negative, far, infinite or NaN) lands outside, so "offset < 320" is the exact
// on-screen test.
inline std::uint64_t screen_offset(double value) {
  return static_cast<std::uint64_t>(rounded_or_far(value));
}

// 0 <= value < limit, for any integer type.
template <std::integral T>
constexpr bool in_screen(T value, int limit) {
  return value >= 0 && static_cast<std::make_unsigned_t<T>>(value) < static_cast<unsigned>(limit);
}

inline void count_pixel_operation(Display& display) {
  if (--display.pixel_ops_until_progress == 0) report_drawing_progress(display);
}

}  // namespace detail

inline void set_pixel(Display& display, double x, double y, std::int16_t colour) {
  if (display.mode != 7) detail::raise_illegal_function_call();
  const std::uint64_t px = detail::screen_offset(x);
  const std::uint64_t py = detail::screen_offset(y);
  if (px < screen_width && py < screen_height) {
    display.last_point = {static_cast<std::int16_t>(px), static_cast<std::int16_t>(py)};
    const std::uint8_t low_bits = static_cast<std::uint8_t>(colour);
    display.frame[py * screen_width + px] = low_bits > 15 ? 15 : low_bits;
    ++display.frame_version;
  } else {
    detail::set_last_point_off_screen(display, x, y);
  }
  detail::count_pixel_operation(display);
}

// The same operations for whole-number coordinates, which need no rounding: the picture stages
// count in integers. Coordinates outside 16 bits saturate in the last point, as reals do. Taken
// only when both coordinates are integers, so a call with any real coordinate rounds as above.
template <std::integral X, std::integral Y>
inline void set_pixel(Display& display, X x, Y y, std::int16_t colour) {
  if (display.mode != 7) detail::raise_illegal_function_call();
  if (detail::in_screen(x, screen_width) && detail::in_screen(y, screen_height)) {
    display.last_point = {static_cast<std::int16_t>(x), static_cast<std::int16_t>(y)};
    const std::uint8_t low_bits = static_cast<std::uint8_t>(colour);
    display.frame[y * screen_width + x] = low_bits > 15 ? 15 : low_bits;
    ++display.frame_version;
  } else {
    detail::set_last_point_off_screen(display, static_cast<double>(x), static_cast<double>(y));
  }
  detail::count_pixel_operation(display);
}

template <std::integral X, std::integral Y>
inline ColourIndex get_pixel(Display& display, X x, Y y) {
  if (display.mode != 7) detail::raise_illegal_function_call();
  const ColourIndex value =
      detail::in_screen(x, screen_width) && detail::in_screen(y, screen_height)
          ? display.frame[y * screen_width + x]
          : ColourIndex{-1};
  detail::count_pixel_operation(display);
  return value;
}

inline ColourIndex get_pixel(Display& display, double x, double y) {
  if (display.mode != 7) detail::raise_illegal_function_call();
  const std::uint64_t px = detail::screen_offset(x);
  const std::uint64_t py = detail::screen_offset(y);
  const ColourIndex value =
      px < screen_width && py < screen_height ? display.frame[py * screen_width + px] : -1;
  detail::count_pixel_operation(display);
  return value;
}

}  // namespace rdot
