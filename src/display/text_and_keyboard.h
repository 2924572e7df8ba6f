// Text output on the screen's text grid, and the keyboard.
//
// Text goes into the character cells of the current mode at the text cursor, in the text colour,
// with a deferred wrap (a character written into the last column leaves the cursor one column
// beyond, and the next character starts a new row) and a scrolling viewport of rows 1 to 24; row 25
// is reached only through locate. When standard output is redirected, printed text goes there with
// CR LF line ends and nothing is drawn.
//
// Keys: poll_key takes one key pair from the queue and turns it into a key string: empty (no key),
// one character, or two characters (0, scan code) for an extended key. When standard input is
// redirected, each poll reads one byte from it instead, and its end ends the run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "display/graphics_screen.h"
#include "display/key_queue.h"

namespace rdot {

// Writes one character (codes 32 to 255) at the cursor and advances it.
void put_char(Display& display, std::uint8_t code);

// Moves the cursor to column 1 of the next row, scrolling the viewport from rows 24 and 25.
void new_line(Display& display);

// Writes the text without a line end; a text that does not fit the rest of the row starts a new
// one.
void print_inline(Display& display, std::string_view text);

// Writes the text as print_inline does, then ends the line.
void print_line(Display& display, std::string_view text);

// Writes spaces up to the target column ((column - 1) mod 40 + 1, or 1 for column <= 0), on the
// next row when the cursor is already past it.
void tab_to(Display& display, std::int16_t column);

// Moves the cursor. Error 5 unless row is 1 to 25 and column 1 to the grid's width.
void locate(Display& display, std::int16_t row, std::int16_t column);

// Sets the colour of text written from now on. Error 5 unless colour is 0 to 15.
void set_text_colour(Display& display, std::int16_t colour);

// Takes the next key, if any, and returns its key string; never waits. Raises RunEnd at the end
// of redirected input or when the screen backend asks for the end of the run.
std::string poll_key(Display& display);

// The key string for one queued key pair: "" for a dropped key. The break key (0, 0) also gives "",
// but poll_key skips it and goes on with the next key.
std::string key_string_of(KeyPair key);

// Same length and the same codes. Inline, so that a comparison with a short literal needs no
// library call.
inline bool strings_equal(std::string_view a, std::string_view b) {
  return a == b;
}

}  // namespace rdot
