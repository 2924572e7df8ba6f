#include "display/text_and_keyboard.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/run_error.h"
#include "display/glyphs.h"
#include "display/screen_backend.h"
#include "display/system.h"

namespace rdot {
namespace {

constexpr int tab_period = 40;

int grid_columns(const Display& display) {
  return display.mode == 7 ? text_columns_graphics : display.characters.columns;
}

// The scan codes whose extended keys poll_key reports; every other extended key is dropped.
constexpr std::array<bool, 256> reported_scan_codes = [] {
  std::array<bool, 256> table{};
  auto mark = [&table](int first, int last) {
    for (int code = first; code <= last; ++code)
      table[code] = true;
  };
  mark(0x03, 0x03);  // Ctrl+2
  mark(0x0F, 0x0F);  // Shift+Tab
  mark(0x10, 0x19);  // Alt+Q to Alt+P
  mark(0x1E, 0x26);  // Alt+A to Alt+L
  mark(0x2C, 0x32);  // Alt+Z to Alt+M
  mark(0x3B, 0x44);  // F1 to F10
  mark(0x47, 0x49);  // Home, Up, Page Up
  mark(0x4B, 0x4B);  // Left
  mark(0x4D, 0x4D);  // Right
  mark(0x4F, 0x53);  // End, Down, Page Down, Insert, Delete
  mark(0x54, 0x8C);  // shifted, Ctrl and Alt function keys, Ctrl cursor keys, Alt digits, F11, F12
  return table;
}();

void scroll_viewport(Display& display) {
  if (display.mode == 7) {
    // Text rows 2 to 24 move up one row; row 24 is blanked; row 25 stays.
    constexpr int row_bytes = screen_width * 8;
    std::memmove(display.frame.data(), display.frame.data() + row_bytes, row_bytes * 23);
    std::fill_n(display.frame.data() + row_bytes * 23, row_bytes, display.clear_background);
  } else {
    CharacterScreen& screen = display.characters;
    for (int row = 1; row < viewport_last_row; ++row) {
      std::copy_n(&screen.at(row + 1, 1), max_text_columns, &screen.at(row, 1));
    }
    std::fill_n(&screen.at(viewport_last_row, 1), max_text_columns,
                TextCell{' ', display.clear_foreground, display.clear_background});
  }
  ++display.frame_version;
}

void draw_char(Display& display, std::uint8_t code) {
  const int row = display.cursor.row;
  const int column = display.cursor.column;
  if (display.mode == 7) {
    std::uint8_t* cell = display.frame.data() + (row - 1) * 8 * screen_width + (column - 1) * 8;
    draw_glyph(glyph_for(code), display.text_foreground, 0, cell, screen_width);
  } else {
    display.characters.at(row, column) =
        TextCell{code, display.text_foreground, display.text_background};
  }
  ++display.frame_version;
}

// Writes characters that all fit the rest of the cursor's row of the graphics screen, as put_char
// would one by one: each glyph's eight rows in ink on colour 0, as straight stores.
void draw_chars_in_row(Display& display, std::string_view text) {
  std::uint8_t* cell = display.frame.data() + (display.cursor.row - 1) * 8 * screen_width +
                       (display.cursor.column - 1) * 8;
  const std::uint64_t ink = display.text_foreground * std::uint64_t{0x0101010101010101};
  for (const char c : text) {
    const Glyph& glyph = glyph_for(static_cast<std::uint8_t>(c));
#pragma GCC unroll 8
    for (int row = 0; row < 8; ++row) {
      const std::uint64_t bytes = ink & detail::glyph_row_masks[glyph[row]];
      std::memcpy(cell + row * screen_width, &bytes, 8);
    }
    cell += 8;
  }
  display.frame_version += text.size();
  display.cursor.column += static_cast<int>(text.size());
}

// Redirected output that nobody can take any more ends the run: its text is all it makes.
void write_stream(Display& display, std::string_view bytes) {
  if (!display.system->write_output(bytes)) throw RunEnd{EndReason::output_failed};
  display.output_column += static_cast<int>(bytes.size());
}

void end_stream_line(Display& display) {
  if (!display.system->write_output("\r\n")) throw RunEnd{EndReason::output_failed};
  display.output_column = 1;
}

}  // namespace

void new_line(Display& display) {
  display.cursor.column = 1;
  if (display.cursor.row >= viewport_last_row) {
    scroll_viewport(display);
    display.cursor.row = viewport_last_row;
  } else {
    ++display.cursor.row;
  }
}

void put_char(Display& display, std::uint8_t code) {
  if (display.cursor.column > grid_columns(display)) new_line(display);
  draw_char(display, code);
  ++display.cursor.column;
}

void print_inline(Display& display, std::string_view text) {
  if (text.empty()) return;
  if (display.output_redirected) {
    write_stream(display, text);
    return;
  }
  const int room = grid_columns(display) + 1 - display.cursor.column;
  if (static_cast<int>(text.size()) > room && display.cursor.column != 1) new_line(display);
  if (display.mode == 7 &&
      static_cast<int>(text.size()) <= text_columns_graphics + 1 - display.cursor.column) {
    draw_chars_in_row(display, text);
    return;
  }
  for (const char c : text)
    put_char(display, static_cast<std::uint8_t>(c));
}

void print_line(Display& display, std::string_view text) {
  if (display.output_redirected) {
    if (!text.empty()) write_stream(display, text);
    end_stream_line(display);
    return;
  }
  print_inline(display, text);
  new_line(display);
}

void tab_to(Display& display, std::int16_t column) {
  const int target = column >= 1 ? (column - 1) % tab_period + 1 : 1;
  if (display.output_redirected) {
    if (target < display.output_column) end_stream_line(display);
    if (target > display.output_column) {
      write_stream(display, std::string(target - display.output_column, ' '));
    }
    return;
  }
  if (target < display.cursor.column) new_line(display);
  while (display.cursor.column < target)
    put_char(display, ' ');
}

void locate(Display& display, std::int16_t row, std::int16_t column) {
  if (row < 1 || row > text_rows || column < 1 || column > grid_columns(display)) {
    throw RunError(ErrorCode::illegal_function_call);
  }
  display.cursor = {row, column};
}

void set_text_colour(Display& display, std::int16_t colour) {
  if (colour < 0 || colour > 15) throw RunError(ErrorCode::illegal_function_call);
  display.text_foreground = static_cast<std::uint8_t>(colour);
}

std::string key_string_of(KeyPair key) {
  const bool extended =
      (key.character == 0 && key.scan != 0) || key.character == 224 || key.character == 240;
  if (extended) {
    if (!reported_scan_codes[key.scan]) return {};
    return std::string{'\0', static_cast<char>(key.scan)};
  }
  if (key.character == 0 || key.character == 253) return {};
  return std::string(1, static_cast<char>(key.character));
}

namespace {

// One byte of redirected standard input. While it waits the screen goes on answering its window
// (close, resize, expose, its own keys) at every wake; keys typed there are not the program's
// input. -1 at the end of the input, or when the screen asks for the end of the run meanwhile.
// REQUIRES: the screen has just been asked (poll_key asks it first), so the wait comes first.
int read_redirected_byte(Display& display) {
  const InputWake wake = display.screen->input_wake();
  if (wake.descriptor < 0 && wake.timeout_ms < 0) return display.system->read_input_byte();
  KeyQueue window_keys;
  while (!display.system->wait_input_ready(wake)) {
    if (display.screen->collect_input(view_of(display), window_keys) == HostStatus::end_requested) {
      return -1;
    }
    window_keys.clear();
  }
  return display.system->read_input_byte();
}

}  // namespace

std::string poll_key(Display& display) {
  // The screen is asked even when input is redirected, so that a closed window is still noticed.
  collect_input(display);
  if (display.input_redirected) {
    const int byte = read_redirected_byte(display);
    if (byte < 0) {
      collect_input(display);  // a window closed during the read ends the run as such
      throw RunEnd{EndReason::input_exhausted};
    }
    return std::string(1, static_cast<char>(byte));
  }
  while (const auto key = display.keys.pop()) {
    if (key->character == 0 && key->scan == 0) continue;  // the break key: dropped, go on
    return key_string_of(*key);
  }
  return {};
}

}  // namespace rdot
