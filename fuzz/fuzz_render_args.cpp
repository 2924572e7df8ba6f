// Fuzzes rdot_render's argument parser on arbitrary argument vectors.
//
// The input splits at each NUL byte into arguments (as a real argv would), each in a heap block
// of exactly its size so that ASan sees any read past an argument. Every outcome must be either
// options or an Error whose line, as rdot_render prints it, is one line; accepted options must
// hold together (something to
// write, a scale of 1 to 16, no PNG settings without a PNG, two different files, at most a queue's
// worth of keys, a valid clock); and the parsed keys and clock must read back the same when
// written out again in their documented forms, and the keys must be those of the --keys list as
// a separate reading of its items gives them.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "argument_vector.h"
#include "base/error.h"
#include "command_edge.h"
#include "display/code_page.h"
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

// A byte written as decimal digits or as 0x and hexadecimal digits.
std::optional<int> byte_value(std::string_view text) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return std::nullopt;
  unsigned long value = 0;
  for (const char c : text) {
    const char* const digits = "0123456789abcdef";
    const char* const found = std::strchr(digits, std::tolower(static_cast<unsigned char>(c)));
    if (c == 0 || found == nullptr || found - digits >= base) return std::nullopt;
    value = std::min(value * base + (found - digits), 256ul);
  }
  if (value > 255) return std::nullopt;
  return static_cast<int>(value);
}

// The keys of a --keys value: comma-separated CH:SC items, single bytes or single UTF-8 characters
// of code page 437; "" gives none.
std::optional<std::vector<rdot::KeyPair>> keys_of(std::string_view list) {
  std::vector<rdot::KeyPair> keys;
  if (list.empty()) return keys;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = list.find(',', start);
    const std::string_view item = list.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (const std::size_t colon = item.find(':'); colon != std::string_view::npos) {
      const auto character = byte_value(item.substr(0, colon));
      const auto scan = byte_value(item.substr(colon + 1));
      if (!character || !scan) return std::nullopt;
      keys.push_back({static_cast<std::uint8_t>(*character), static_cast<std::uint8_t>(*scan)});
    } else if (item.size() == 1) {
      keys.push_back({static_cast<std::uint8_t>(item[0]), 0});
    } else if (const auto code = rdot::cp437_of_utf8_character(item)) {
      keys.push_back({*code, 0});  // one UTF-8 character of the code page
    } else {
      return std::nullopt;
    }
    if (comma == std::string_view::npos) return keys;
    start = comma + 1;
  }
}

// The value given to --keys, if any: values never start with "--", so the option is easy to find.
std::optional<std::string_view> keys_argument(const std::vector<std::string_view>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i].starts_with("--keys=")) return args[i].substr(7);
    if (args[i] == "--keys" && i + 1 < args.size()) return args[i + 1];
  }
  return std::nullopt;
}

// The options, or nothing with the Error's message in refusal.
std::optional<rdot::RenderOptions> parse(const std::vector<std::string_view>& args,
                                         std::string& refusal) {
  try {
    return rdot::parse_render_options(args);
  } catch (const rdot::Error& error) {
    refusal = error.what();
    return std::nullopt;
  }
}

void check_options(const rdot::RenderOptions& options) {
  if (options.help || options.version) return;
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
  std::string refusal;
  const std::optional<rdot::RenderOptions> reparsed = parse(again, refusal);
  FUZZ_CHECK(reparsed);
  FUZZ_CHECK(reparsed->keys == options.keys);
  FUZZ_CHECK(reparsed->clock.has_value() == options.clock.has_value());
  if (options.clock) FUZZ_CHECK(same_clock(*reparsed->clock, *options.clock));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const rdot::fuzz::ArgumentVector argv(data, size);
  const std::vector<std::string_view>& args = argv.args();

  std::string refusal;
  const std::optional<rdot::RenderOptions> parsed = parse(args, refusal);
  if (parsed) {
    check_options(*parsed);
    if (const auto list = keys_argument(args); list && !parsed->help && !parsed->version) {
      const auto keys = keys_of(*list);
      FUZZ_CHECK(keys && *keys == parsed->keys);
    }
  } else {
    FUZZ_CHECK(!refusal.empty());
    FUZZ_CHECK(rdot::printable(refusal, rdot::Escapes::c).find('\n') == std::string::npos);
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
