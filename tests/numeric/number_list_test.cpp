#include "numeric/number_list.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "run_error.h"

namespace rdot {
namespace {

using testing::run_error_of;

// Reads until the list fails; returns the values read and the error that stopped the reads.
struct ReadResult {
  std::vector<std::int16_t> values;
  std::optional<ErrorCode> error;
};

ReadResult read_all(NumberList& list) {
  ReadResult result;
  // Each read consumes at least one byte or one line, so this bound is never the one that stops.
  std::size_t limit = list.lines().size() + 1;
  for (const std::string_view line : list.lines())
    limit += line.size();
  while (result.values.size() <= limit) {
    result.error = run_error_of([&] { result.values.push_back(read_list_integer(list)); });
    if (result.error) break;
  }
  return result;
}

ReadResult read_all(std::vector<std::string_view> lines) {
  NumberList list(lines);
  return read_all(list);
}

TEST(NumberListTest, ReadsLineByLineAndThenIsExhausted) {
  const std::string zeros = " 0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0";
  const std::string row = " 0,0,0,0,0,2,0,0,0,2,0,0,2,2,0,2,2,2,0,2,0,0,0,2,0,0,2,2,2,2,0,0";
  const std::string_view lines[] = {zeros, row};
  NumberList list(lines);
  for (int column = 0; column < 32; ++column) {
    ASSERT_EQ(read_list_integer(list), 0) << column;
  }
  EXPECT_EQ(list.line(), 1u);
  EXPECT_EQ(list.character(), 0u);
  const std::int16_t expected[] = {0, 0, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 2, 2, 0, 2,
                                   2, 2, 0, 2, 0, 0, 0, 2, 0, 0, 2, 2, 2, 2, 0, 0};
  for (const std::int16_t value : expected)
    ASSERT_EQ(read_list_integer(list), value);
  EXPECT_EQ(list.line(), 2u);
  EXPECT_EQ(run_error_of([&] { read_list_integer(list); }), ErrorCode::number_list_exhausted);
}

TEST(NumberListTest, GoodLines) {
  struct Case {
    std::vector<std::string_view> lines;
    std::vector<std::int16_t> values;
  };
  const Case cases[] = {
      {{"1,2,3"}, {1, 2, 3}},
      {{"  +7 , -8 ,\t9\t"}, {7, -8, 9}},
      {{"1\n,\n2"}, {1, 2}},  // a line feed inside a line is a blank
      {{"1,,2"}, {1, 0, 2}},
      {{"1,"}, {1, 0}},
      {{","}, {0, 0}},
      {{""}, {0}},
      {{"   "}, {0}},
      {{"5", "", "6"}, {5, 0, 6}},
      {{"-", "+"}, {0, 0}},
      {{"-0", "007", "+0"}, {0, 7, 0}},
      {{"32767,-32768"}, {32767, -32768}},
      {{"-0032768"}, {-32768}},
      {{"0000000000000000000000000000000000000000000000000000000000000000000012"}, {12}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines.empty() ? "" : std::string(c.lines[0]));
    const ReadResult result = read_all(c.lines);
    EXPECT_EQ(result.values, c.values);
    EXPECT_EQ(result.error, ErrorCode::number_list_exhausted);
  }
}

TEST(NumberListTest, ErrorsAfterTheGoodReads) {
  struct Case {
    std::vector<std::string_view> lines;
    std::vector<std::int16_t> values;  // read before the error
    ErrorCode error;
  };
  constexpr ErrorCode kSyntax = ErrorCode::syntax_error;
  constexpr ErrorCode kOverflow = ErrorCode::overflow;
  const Case cases[] = {
      {{}, {}, ErrorCode::number_list_exhausted},
      {{"32768"}, {}, kOverflow},
      {{"-32769"}, {}, kOverflow},
      {{"1,40000"}, {1}, kOverflow},
      {{"99999999999999999999999999999999999999"}, {}, kOverflow},
      {{"-99999999999999999999999999999999999999"}, {}, kOverflow},
      {{"0", "1x"}, {0}, kSyntax},
      {{"99999x"}, {}, kSyntax},  // the separator is checked before the range
      {{"1.5"}, {}, kSyntax},
      {{"1 2"}, {}, kSyntax},
      {{"- 5"}, {}, kSyntax},
      {{"&H10"}, {}, kSyntax},
      {{"1e5"}, {}, kSyntax},
      {{"1;2"}, {}, kSyntax},
      {{"++1"}, {}, kSyntax},
      {{"7\r"}, {}, kSyntax},  // a carriage return is not a blank
      {{std::string_view("3\0", 2)}, {}, kSyntax},
      {{"\xff"}, {}, kSyntax},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines.empty() ? "(no lines)" : std::string(c.lines.back()));
    NumberList list(c.lines);
    const ReadResult result = read_all(list);
    EXPECT_EQ(result.values, c.values);
    EXPECT_EQ(result.error, c.error);
    // A failed read leaves the position where it was, so it fails the same way again.
    const std::size_t line = list.line(), character = list.character();
    EXPECT_EQ(run_error_of([&] { read_list_integer(list); }), c.error);
    EXPECT_EQ(list.line(), line);
    EXPECT_EQ(list.character(), character);
  }
}

// Every line of up to three bytes over an alphabet of the bytes that matter, each held in a heap
// buffer of exactly its size (so that a sanitizer build catches any read past it): the reader
// ends every list with a RunError, and its position never leaves the lines.
TEST(NumberListTest, ShortLinesOfAnyBytesStayInBounds) {
  const std::string_view alphabet("09+-, \t\n.a\r\0\xff", 13);
  std::vector<std::string> texts;
  for (const char a : alphabet) {
    texts.push_back(std::string(1, a));
    for (const char b : alphabet) {
      texts.push_back(std::string{a, b});
      for (const char d : alphabet)
        texts.push_back(std::string{a, b, d});
    }
  }
  for (const std::string& text : texts) {
    const auto bytes = std::make_unique<char[]>(text.size());
    text.copy(bytes.get(), text.size());
    const std::string_view lines[] = {std::string_view(bytes.get(), text.size()), "1"};
    NumberList list(lines);
    const ReadResult result = read_all(list);
    ASSERT_TRUE(result.error.has_value()) << text;
    EXPECT_LE(result.values.size(), text.size() + 2) << text;
    if (list.line() < 2) {
      EXPECT_LE(list.character(), lines[list.line()].size()) << text;
    }
  }
}

}  // namespace
}  // namespace rdot
