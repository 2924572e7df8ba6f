// Fuzzes the argument parser of "rdot_stereogram make" on arbitrary argument vectors.
//
// The input splits at each NUL byte into arguments, each in a heap block of exactly its size so
// that ASan sees any read past one. Every outcome is either options or a one-line error; accepted
// options hold together (one depth source, an output, values in their stated ranges, the size
// within the pixel limit); and the recorded picture arguments parse back into options that
// record the same arguments again.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "make_options.h"

namespace {

// Splits a recorded command line into words: spaces separate, '...' quotes.
std::vector<std::string> words_of(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false, any = false;
  for (const char c : line) {
    if (c == '\'') {
      quoted = !quoted;
      any = true;
    } else if (c == ' ' && !quoted) {
      if (any) words.push_back(word);
      word.clear();
      any = false;
    } else {
      word += c;
      any = true;
    }
  }
  if (any) words.push_back(word);
  return words;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::unique_ptr<char[]>> blocks;
  std::vector<std::string_view> args;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= size; ++i) {
    if (i == size || data[i] == 0) {
      const std::size_t length = i - start;
      blocks.push_back(std::make_unique<char[]>(length == 0 ? 1 : length));
      std::copy(data + start, data + i, blocks.back().get());
      args.emplace_back(blocks.back().get(), length);
      start = i + 1;
    }
  }
  const rdot::ParsedMakeOptions parsed = rdot::parse_make_options(args);
  FUZZ_CHECK(parsed.options.has_value() != !parsed.error.empty());
  if (!parsed.options) {
    FUZZ_CHECK(parsed.error.find('\n') == std::string::npos);
    return 0;
  }
  const rdot::MakeOptions& o = *parsed.options;
  if (o.help) return 0;
  FUZZ_CHECK((o.depth_path ? 1 : 0) + (o.text ? 1 : 0) + (o.builtin ? 1 : 0) == 1);
  FUZZ_CHECK(!o.output_path.empty());
  FUZZ_CHECK(o.dpi >= 1 && o.dpi <= 10000);
  FUZZ_CHECK(o.eye_separation_inches > 0 && o.eye_separation_inches <= 20);
  FUZZ_CHECK(o.depth_fraction > 0 && o.depth_fraction <= 1);
  FUZZ_CHECK(o.oversample >= 1 && o.oversample <= 16);
  FUZZ_CHECK(o.threads >= 0 && o.threads <= 1024);
  FUZZ_CHECK(!(o.pattern_path && o.colours != rdot::DotColours::program));
  FUZZ_CHECK(o.width.has_value() == o.height.has_value());
  if (o.width) {
    FUZZ_CHECK(*o.width >= 1 && *o.height >= 1);
    FUZZ_CHECK(std::int64_t{*o.width} * *o.height <= rdot::max_picture_pixels);
  }

  // Paths and words holding quotes or NULs cannot be recorded as plain words: skip those.
  const std::string recorded = rdot::picture_arguments(o, 1);
  for (const auto* text : {o.depth_path ? &*o.depth_path : nullptr, o.text ? &*o.text : nullptr,
                           o.pattern_path ? &*o.pattern_path : nullptr}) {
    if (text && (text->find('\'') != std::string::npos || text->empty())) return 0;
  }
  std::vector<std::string> words = words_of(recorded);
  FUZZ_CHECK(!words.empty() && words[0] == "make");
  // The output goes first: the recording may end with "-- DEPTH".
  std::vector<std::string_view> again = {"-o", "x.png"};
  again.insert(again.end(), words.begin() + 1, words.end());
  const rdot::ParsedMakeOptions reparsed = rdot::parse_make_options(again);
  FUZZ_CHECK(reparsed.options.has_value());
  FUZZ_CHECK(rdot::picture_arguments(*reparsed.options, 1) == recorded);
  return 0;
}
