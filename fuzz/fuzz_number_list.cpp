// Fuzzes read_list_integer on arbitrary bytes taken as number-list lines.
//
// The input splits into lines at each line feed, except that a backslash just before a line feed
// keeps the line feed inside the line (so that blanks include line feeds). Every line lives in a
// heap block of exactly its size, so ASan sees any read outside it. The fuzzer reads until the
// first error and checks each outcome against a small model of the item grammar: the value or
// error code, and the position after the read (forward on success, unchanged on an error).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/run_error.h"
#include "fuzz_check.h"
#include "numeric/number_list.h"

namespace {

using rdot::ErrorCode;

struct Position {
  std::size_t line = 0;
  std::size_t character = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

struct Outcome {
  std::optional<ErrorCode> error;
  std::int16_t value = 0;
  Position next;
};

bool blank(char c) {
  return c == ' ' || c == '\t' || c == '\n';
}

// The expected result of one read from `at`, written straight from the grammar.
Outcome model_read(std::span<const std::string_view> lines, Position at) {
  if (at.line >= lines.size()) return {ErrorCode::number_list_exhausted, 0, at};
  const std::string_view text = lines[at.line];
  std::size_t i = at.character;
  while (i < text.size() && blank(text[i]))
    ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::string digits;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9')
    digits += text[i++];
  while (i < text.size() && blank(text[i]))
    ++i;
  Position next;
  if (i == text.size()) {
    next = {at.line + 1, 0};
  } else if (text[i] == ',') {
    next = {at.line, i + 1};
  } else {
    return {ErrorCode::syntax_error, 0, at};
  }
  const std::size_t first = digits.find_first_not_of('0');
  const std::string significant = first == std::string::npos ? "" : digits.substr(first);
  const long magnitude =
      significant.size() > 6 ? 1000000 : (significant.empty() ? 0 : std::stol(significant));
  const long value = negative ? -magnitude : magnitude;
  if (value < -32768 || value > 32767) return {ErrorCode::overflow, 0, at};
  return {std::nullopt, static_cast<std::int16_t>(value), next};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> texts(1);
  for (std::size_t i = 0; i < size; ++i) {
    const char c = static_cast<char>(data[i]);
    if (c == '\n' && !texts.back().empty() && texts.back().back() == '\\') {
      texts.back().back() = '\n';
    } else if (c == '\n') {
      texts.emplace_back();
    } else {
      texts.back() += c;
    }
  }
  std::vector<std::unique_ptr<char[]>> blocks;
  std::vector<std::string_view> lines;
  std::size_t total_bytes = 0;
  for (const std::string& text : texts) {
    blocks.push_back(std::make_unique<char[]>(text.size()));
    std::copy(text.begin(), text.end(), blocks.back().get());
    lines.emplace_back(blocks.back().get(), text.size());
    total_bytes += text.size();
  }

  rdot::NumberList list{lines};
  // Every successful read moves past at least one byte or one line end, which bounds the reads.
  const std::size_t read_bound = total_bytes + lines.size() + 1;
  for (std::size_t reads = 0;; ++reads) {
    FUZZ_CHECK(reads <= read_bound);
    const Position before{list.line(), list.character()};
    const Outcome expected = model_read(lines, before);
    std::optional<ErrorCode> error;
    std::int16_t value = 0;
    try {
      value = rdot::read_list_integer(list);
    } catch (const rdot::RunError& raised) {
      error = raised.code();
    }
    const Position after{list.line(), list.character()};
    FUZZ_CHECK(error == expected.error);
    FUZZ_CHECK(after == expected.next);
    if (error) {
      FUZZ_CHECK(after == before);
      break;
    }
    FUZZ_CHECK(value == expected.value);
    FUZZ_CHECK(after.line > before.line ||
               (after.line == before.line && after.character > before.character));
    FUZZ_CHECK(after.line == lines.size() || after.character <= lines[after.line].size());
  }
  return 0;
}
