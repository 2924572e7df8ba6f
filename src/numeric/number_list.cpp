#include "numeric/number_list.h"

#include "base/run_error.h"

namespace rdot {

namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

std::int16_t read_list_integer(NumberList& list) {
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
