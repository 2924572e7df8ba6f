// Fuzzes the display's text and pixel layer with arbitrary call sequences decoded from bytes, on
// a Display over a HeadlessHost.
//
// Alongside the display the fuzzer keeps a small model: the mode, the text width, whether the
// graphics screen can be had, and (in mode 7) the text cursor. Before each call it works out from
// the arguments whether the call must raise error 5; after it, the outcome and the model must
// agree, and the display must stay in bounds: cursor rows 1 to 25, columns 1 to the width + 1,
// every frame byte 0 to 15. In mode 7 it also checks what landed on the screen: the glyph of the
// last character written, a plotted pixel, the value read back, and text row 25, which only
// locate can reach.
//
// Input: a flags byte (bit 0: a 40-column start-up screen, bit 1: standard output redirected),
// then calls, each an op byte (taken modulo the number of ops, in the order of Op) and its
// arguments: a text is a length byte and its bytes, numbers are little-endian int16, a coordinate
// is as fuzz_coordinate reads it.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "base/run_error.h"
#include "byte_reader.h"
#include "display/glyphs.h"
#include "display/graphics_screen.h"
#include "display/text_and_keyboard.h"
#include "fuzz_check.h"
#include "platform/headless_host.h"

namespace {

using rdot::Display;

enum class Op : std::uint8_t {
  print_line,
  print_inline,
  tab_to,
  locate,
  set_text_colour,
  put_char,
  new_line,
  set_pixel,
  get_pixel,
  clear_screen,
  set_screen_mode,
  set_graphics_available,
};

constexpr int op_count = static_cast<int>(Op::set_graphics_available) + 1;

// A kind byte, then a whole number, a tie (whole + 0.5, rounded to even), a fraction (whole +
// n/256) or any bit pattern (huge values, infinities, NaNs).
double fuzz_coordinate(ByteReader& input) {
  const int kind = input.u8() % 4;
  if (kind == 3) return input.raw_double();
  const double whole = input.i16();
  if (kind == 1) return whole + 0.5;
  if (kind == 2) return whole + input.u8() / 256.0;
  return whole;
}

// The rounded point, when the coordinate has a well-defined integer value in the int16 range.
std::optional<int> rounded(double value) {
  if (!(std::fabs(value) < 32767.0)) return std::nullopt;
  return static_cast<int>(std::nearbyint(value));  // default rounding: nearest, ties to even
}

struct Model {
  int mode = 0;
  int mode0_columns = 80;
  bool graphics_available = true;
  int row = 1;  // the cursor, followed exactly in mode 7 only
  int column = 1;

  int columns() const { return mode == 7 ? rdot::text_columns_graphics : mode0_columns; }
  void new_line() {
    column = 1;
    row = row >= rdot::viewport_last_row ? rdot::viewport_last_row : row + 1;
  }
  void put_char() {
    if (column > columns()) new_line();
    ++column;
  }
  void print_inline(std::size_t length) {
    if (length == 0) return;
    if (static_cast<int>(length) > columns() + 1 - column && column != 1) new_line();
    for (std::size_t i = 0; i < length; ++i)
      put_char();
  }
  // Returns the number of spaces written.
  int tab_to(int n) {
    const int target = n >= 1 ? (n - 1) % 40 + 1 : 1;
    if (target < column) new_line();
    const int spaces = target - column;
    column = target;
    return spaces;
  }
};

// Sixty-four frame bytes per step, as eight words: a byte above 15 has one of its high four bits
// set. Wide steps keep the coverage instrumentation's per-iteration comparison tracing cheap.
bool frame_in_range(const Display& display) {
  static_assert(rdot::FrameBuffer{}.size() % 64 == 0);
  std::uint64_t high_bits = 0;
  for (std::size_t i = 0; i < display.frame.size(); i += 64) {
    std::uint64_t words[8];
    std::memcpy(words, display.frame.data() + i, sizeof words);
    high_bits |=
        words[0] | words[1] | words[2] | words[3] | words[4] | words[5] | words[6] | words[7];
  }
  return (high_bits & 0xF0F0F0F0F0F0F0F0u) == 0;
}

bool frame_blank(const Display& display) {
  static const rdot::FrameBuffer blank{};
  return std::memcmp(display.frame.data(), blank.data(), blank.size()) == 0;
}

// Text cell (row, column) of the frame shows `code` in `ink`, glyph bits in ink and the rest 0.
bool cell_shows(const Display& display, int row, int column, std::uint8_t code, int ink) {
  std::uint8_t expected[64];
  rdot::draw_glyph(rdot::glyph_for(code), static_cast<std::uint8_t>(ink), 0, expected, 8);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      if (rdot::pixel_at(display, (column - 1) * 8 + x, (row - 1) * 8 + y) != expected[y * 8 + x])
        return false;
    }
  }
  return true;
}

using BottomRow = std::array<std::uint8_t, rdot::screen_width * 8>;

BottomRow bottom_row(const Display& display) {
  BottomRow row;
  std::copy_n(display.frame.begin() + rdot::screen_width * 192, row.size(), row.begin());
  return row;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ByteReader input(data, size);
  const std::uint8_t flags = input.u8();
  const int startup_columns = (flags & 1) ? 40 : 80;
  const bool output_redirected = (flags & 2) != 0;

  rdot::HeadlessHost host;
  host.set_output_redirected(output_redirected);
  Display display(host, host, startup_columns);
  Model model;
  model.mode0_columns = startup_columns;

  for (int step = 0; !input.empty(); ++step) {
    const Op op = static_cast<Op>(input.u8() % op_count);
    const int row_before = display.cursor.row;
    const int column_before = display.cursor.column;
    const std::uint8_t colour_before = display.text_foreground;
    const std::uint64_t version_before = display.frame_version;
    const BottomRow bottom_before = bottom_row(display);
    const bool text_model = model.mode == 7;  // the cursor is followed exactly in mode 7
    if (text_model) FUZZ_CHECK(row_before == model.row && column_before == model.column);

    bool must_raise = false;
    bool raised = false;
    // Text calls that print through standard output when it is redirected.
    bool printing = false;
    try {
      switch (op) {
        case Op::print_line:
        case Op::print_inline: {
          const std::string text = input.text();
          printing = true;
          if (op == Op::print_line) {
            rdot::print_line(display, text);
            if (!output_redirected) {
              model.print_inline(text.size());
              model.new_line();
            }
          } else {
            rdot::print_inline(display, text);
            if (!output_redirected) model.print_inline(text.size());
            if (!output_redirected && text_model && !text.empty()) {
              FUZZ_CHECK(cell_shows(display, model.row, model.column - 1,
                                    static_cast<std::uint8_t>(text.back()),
                                    display.text_foreground));
            }
          }
          break;
        }
        case Op::tab_to: {
          const std::int16_t n = input.i16();
          printing = true;
          rdot::tab_to(display, n);
          if (!output_redirected) {
            const int spaces = model.tab_to(n);
            if (text_model && spaces > 0) {
              FUZZ_CHECK(cell_shows(display, model.row, model.column - 1, ' ', 0));
            }
          }
          break;
        }
        case Op::locate: {
          const std::int16_t row = input.i16();
          const std::int16_t column = input.i16();
          must_raise = row < 1 || row > 25 || column < 1 || column > model.columns();
          rdot::locate(display, row, column);
          model.row = row;
          model.column = column;
          break;
        }
        case Op::set_text_colour: {
          const std::int16_t colour = input.i16();
          must_raise = colour < 0 || colour > 15;
          rdot::set_text_colour(display, colour);
          FUZZ_CHECK(display.text_foreground == colour);
          break;
        }
        case Op::put_char: {
          const auto code = input.u8();
          rdot::put_char(display, code);
          model.put_char();
          if (text_model) {
            FUZZ_CHECK(
                cell_shows(display, model.row, model.column - 1, code, display.text_foreground));
          }
          break;
        }
        case Op::new_line:
          rdot::new_line(display);
          model.new_line();
          break;
        case Op::set_pixel: {
          const double x = fuzz_coordinate(input);
          const double y = fuzz_coordinate(input);
          const auto colour = input.i16();
          must_raise = model.mode != 7;
          rdot::set_pixel(display, x, y, colour);
          const auto px = rounded(x);
          const auto py = rounded(y);
          if (px && py) {
            FUZZ_CHECK(display.last_point.x == *px && display.last_point.y == *py);
            if (*px >= 0 && *px < rdot::screen_width && *py >= 0 && *py < rdot::screen_height) {
              const int low_bits = colour & 0xFF;
              FUZZ_CHECK(rdot::pixel_at(display, *px, *py) == std::min(low_bits, 15));
            }
          }
          break;
        }
        case Op::get_pixel: {
          const double x = fuzz_coordinate(input);
          const double y = fuzz_coordinate(input);
          must_raise = model.mode != 7;
          const rdot::ColourIndex value = rdot::get_pixel(display, x, y);
          FUZZ_CHECK(value >= -1 && value <= 15);
          const auto px = rounded(x);
          const auto py = rounded(y);
          if (px && py) {
            const bool on =
                *px >= 0 && *px < rdot::screen_width && *py >= 0 && *py < rdot::screen_height;
            FUZZ_CHECK(value == (on ? rdot::pixel_at(display, *px, *py) : -1));
          }
          break;
        }
        case Op::clear_screen:
          rdot::clear_screen(display);
          model.row = model.column = 1;
          if (model.mode == 7) {
            FUZZ_CHECK(frame_blank(display));
            FUZZ_CHECK(display.last_point.x == 160 && display.last_point.y == 100);
          }
          break;
        case Op::set_screen_mode: {
          const std::int16_t mode = input.i16();
          const bool change = mode != model.mode;
          must_raise = change && (mode == 7 ? !model.graphics_available : mode != 0);
          rdot::set_screen_mode(display, mode);
          if (change) {
            if (mode == 0) model.mode0_columns = rdot::text_columns_graphics;
            model.mode = mode;
            model.row = model.column = 1;
            if (mode == 7) {
              FUZZ_CHECK(frame_blank(display));
              FUZZ_CHECK(display.text_foreground == 15);
            } else {
              FUZZ_CHECK(display.characters.columns == rdot::text_columns_graphics);
              FUZZ_CHECK(display.text_foreground == 7);
            }
          }
          break;
        }
        case Op::set_graphics_available:
          model.graphics_available = (input.u8() & 1) != 0;
          host.set_graphics_available(model.graphics_available);
          break;
      }
    } catch (const rdot::RunError& error) {
      FUZZ_CHECK(error.code() == rdot::ErrorCode::illegal_function_call);
      raised = true;
    }
    FUZZ_CHECK(raised == must_raise);
    if (raised) {
      // A refused call changes nothing.
      FUZZ_CHECK(display.cursor.row == row_before && display.cursor.column == column_before);
      FUZZ_CHECK(display.text_foreground == colour_before);
      FUZZ_CHECK(display.frame_version == version_before);
      model.row = row_before;
      model.column = column_before;
    }
    if (printing && output_redirected) {
      // Redirected text goes to standard output: nothing drawn, the cursor stays.
      FUZZ_CHECK(display.frame_version == version_before);
      FUZZ_CHECK(display.cursor.row == row_before && display.cursor.column == column_before);
    }
    const bool text_call = op == Op::print_line || op == Op::print_inline || op == Op::tab_to ||
                           op == Op::put_char || op == Op::new_line;
    if (text_call && display.mode == 7 && row_before < rdot::text_rows) {
      // Text reaches row 25 only from a cursor placed there: scrolling leaves it alone.
      FUZZ_CHECK(bottom_row(display) == bottom_before);
    }

    FUZZ_CHECK(display.mode == model.mode);
    FUZZ_CHECK(display.cursor.row >= 1 && display.cursor.row <= rdot::text_rows);
    FUZZ_CHECK(display.cursor.column >= 1 && display.cursor.column <= model.columns() + 1);
    if (display.mode == 7) {
      FUZZ_CHECK(display.cursor.row == model.row && display.cursor.column == model.column);
    } else {
      model.row = display.cursor.row;  // mode 0 text is kept in bounds only
      model.column = display.cursor.column;
    }
    FUZZ_CHECK(display.text_foreground <= 15);
    if (step % 64 == 63) FUZZ_CHECK(frame_in_range(display));
  }
  FUZZ_CHECK(frame_in_range(display));
  return 0;
}
