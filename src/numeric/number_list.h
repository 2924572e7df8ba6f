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

#include "base/run_error.h"

namespace rdot {

class NumberList {
 public:
  constexpr explicit NumberList(std::span<const std::string_view> lines) : lines_(lines) {}

  // The read position: the line the next read starts in (lines().size() once the list is
  // exhausted) and the byte within it.
  constexpr std::size_t line() const { return line_; }
  constexpr std::size_t character() const { return character_; }
  constexpr std::span<const std::string_view> lines() const { return lines_; }

 private:
  friend constexpr std::int16_t read_list_integer(NumberList& list);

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
// Usable at compile time, so that a fixed list can be read once by the compiler (an error there
// stops the build).
constexpr std::int16_t read_list_integer(NumberList& list) {
  constexpr auto is_blank = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };
  constexpr auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  // Work on a copy of the position and store it only once the read has succeeded.
  std::size_t at = list.character_;
  if (list.line_ >= list.lines_.size()) throw RunError(ErrorCode::number_list_exhausted);
  const std::string_view text = list.lines_[list.line_];
  // The common item, one digit right before its comma, read at once.
  if (at + 1 < text.size() && is_digit(text[at]) && text[at + 1] == ',') {
    list.character_ = at + 2;
    return static_cast<std::int16_t>(text[at] - '0');
  }
  const auto skip_blanks = [&] {
    while (at < text.size() && is_blank(text[at]))
      ++at;
  };

  skip_blanks();
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    negative = text[at] == '-';
    ++at;
  }
  // The magnitude stops growing once it is past 32768, so a run of any length cannot overflow it;
  // every digit is still consumed.
  std::int32_t magnitude = 0;
  while (at < text.size() && is_digit(text[at])) {
    if (magnitude <= 32768) magnitude = magnitude * 10 + (text[at] - '0');
    ++at;
  }
  skip_blanks();

  std::size_t next_line = list.line_;
  if (at == text.size()) {
    ++next_line;
    at = 0;
  } else if (text[at] == ',') {
    ++at;
  } else {
    throw RunError(ErrorCode::syntax_error);
  }

  const std::int32_t value = negative ? -magnitude : magnitude;
  if (value < -32768 || value > 32767) throw RunError(ErrorCode::overflow);
  list.line_ = next_line;
  list.character_ = at;
  return static_cast<std::int16_t>(value);
}

}  // namespace rdot
