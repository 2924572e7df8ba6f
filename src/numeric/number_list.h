// The reader of a list of numbers written as text lines, one number per call.
//
// A NumberList is a sequence of lines (the caller keeps them alive) and a read position: a line
// index and a byte index within that line, from (0, 0). Each line holds items separated by
// commas; an item is an optional "+" or "-" followed by decimal digits, with blanks (space, tab,
// line feed) allowed around it. The position only moves forward, and stays within the lines or
// just past the last one (the list is then exhausted). Any bytes are accepted as input: the
// reader never looks outside the given lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace rdot {

class NumberList {
 public:
  explicit NumberList(std::span<const std::string_view> lines) : lines_(lines) {}

  // The read position: the line the next read starts in (lines().size() once the list is
  // exhausted) and the byte within it.
  std::size_t line() const { return line_; }
  std::size_t character() const { return character_; }
  std::span<const std::string_view> lines() const { return lines_; }

 private:
  friend std::int16_t read_list_integer(NumberList& list);

  std::span<const std::string_view> lines_;
  std::size_t line_ = 0;
  std::size_t character_ = 0;
};

// Reads the next item and moves past it and its separator: past a comma the next read goes on in
// the same line, at the line's end it goes on at the start of the next line. An item with no
// digits (an empty line, nothing between two commas or after a trailing comma, a lone sign) reads
// as 0. Blanks are skipped only within a line.
// Errors (RunError), checked in this order, and the position is left unchanged on any of them:
//   number_list_exhausted: the position is past the last line;
//   syntax_error: the item is followed by anything but a comma or the line's end ("1.5", "1 2",
//     "&H10" and "- 5" are all syntax errors);
//   overflow: the item's value lies outside -32768 to 32767.
std::int16_t read_list_integer(NumberList& list);

}  // namespace rdot
