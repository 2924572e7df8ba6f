// Fuzzes rdot_render's argument parser on arbitrary argument vectors.
//
// The input splits at each NUL byte into arguments (as a real argv would), each in a heap block
// of exactly its size so that ASan sees any read past an argument. Every outcome must be either
// options or a one-line error, never both; accepted options must hold together (something to
// write, a scale of 1 to 16, no PNG settings without a PNG, two different files, at most a queue's
// worth of keys, a valid clock); and the parsed keys and clock must read back the same when
// written out again in their documented forms.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "display/key_queue.h"
#include "fuzz_check.h"
#include "render_options.h"

namespace {

bool same_clock(const rdot::ClockReading& a, const rdot::ClockReading& b) {
  return a.hours == b.hours && a.minutes == b.minutes && a.seconds == b.seconds &&
         a.hundredths == b.hundredths;
}

std::string clock_text(const rdot::ClockReading& clock) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%02d", clock.hours, clock.minutes, clock.seconds,
                clock.hundredths);
  return text;
}

void check_clock(const rdot::ClockReading& clock) {
  FUZZ_CHECK(clock.hours >= 0 && clock.hours <= 23);
  FUZZ_CHECK(clock.minutes >= 0 && clock.minutes <= 59);
  FUZZ_CHECK(clock.seconds >= 0 && clock.seconds <= 59);
  FUZZ_CHECK(clock.hundredths >= 0 && clock.hundredths <= 99);
}

rdot::ParsedOptions parse(const std::vector<std::string_view>& args) {
  return rdot::parse_render_options(args);
}

void check_options(const rdot::RenderOptions& options) {
  if (options.help) return;
  FUZZ_CHECK(options.png_path || options.indices_path);
  if (options.png_path) FUZZ_CHECK(!options.png_path->empty());
  if (options.indices_path) FUZZ_CHECK(!options.indices_path->empty());
  if (options.png_path && options.indices_path) {
    FUZZ_CHECK(*options.png_path != *options.indices_path);
  }
  FUZZ_CHECK(options.scale >= 1 && options.scale <= 16);
  if (!options.png_path) FUZZ_CHECK(options.scale == 1 && !options.aspect);
  FUZZ_CHECK(options.keys.size() <= rdot::KeyQueue::capacity);
  if (options.clock) check_clock(*options.clock);

  // The same keys written as decimal CH:SC items, and the clock in its own form, parse back to
  // the same values.
  std::string keys;
  for (const rdot::KeyPair key : options.keys) {
    if (!keys.empty()) keys += ',';
    keys += std::to_string(key.character) + ':' + std::to_string(key.scan);
  }
  std::vector<std::string> texts = {"--indices=out", "--keys=" + keys};
  if (options.clock) texts.push_back("--clock=" + clock_text(*options.clock));
  const std::vector<std::string_view> again(texts.begin(), texts.end());
  const rdot::ParsedOptions reparsed = parse(again);
  FUZZ_CHECK(reparsed.options);
  FUZZ_CHECK(reparsed.options->keys == options.keys);
  FUZZ_CHECK(reparsed.options->clock.has_value() == options.clock.has_value());
  if (options.clock) FUZZ_CHECK(same_clock(*reparsed.options->clock, *options.clock));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::unique_ptr<char[]>> blocks;
  std::vector<std::string_view> args;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= size; ++i) {
    if (i < size && data[i] != 0) continue;
    const std::size_t length = i - start;
    blocks.push_back(std::make_unique<char[]>(length));
    std::copy(data + start, data + i, blocks.back().get());
    args.emplace_back(blocks.back().get(), length);
    start = i + 1;
  }
  if (size == 0) args.clear();  // no arguments at all

  const rdot::ParsedOptions parsed = parse(args);
  FUZZ_CHECK(parsed.options.has_value() == parsed.error.empty());
  if (parsed.options) {
    check_options(*parsed.options);
  } else {
    FUZZ_CHECK(parsed.error.find('\n') == std::string::npos);
  }

  // Each argument also goes to the clock reader alone: what it accepts reads back unchanged.
  for (const std::string_view arg : args) {
    if (const auto clock = rdot::parse_clock(arg)) {
      check_clock(*clock);
      FUZZ_CHECK(clock_text(*clock) == arg);
    }
  }
  return 0;
}
