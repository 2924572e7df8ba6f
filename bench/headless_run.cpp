// rdot_bench_render: one headless run of the program, seeded from a given clock, with the picture
// written as raw colour indices. A stand-in with rdot_render's command line (--clock, --keys,
// --indices) so that tools/instructions can measure a build that has no rdot_render.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "display/graphics_screen.h"
#include "platform/headless_host.h"
#include "process/run.h"

namespace {

constexpr const char* usage =
    "usage: rdot_bench_render [--clock HH:MM:SS.CC] [--keys LIST] [--indices FILE]\n";

// Two decimal digits at text[at], within 0 to max.
std::optional<int> two_digits(std::string_view text, std::size_t at, int max) {
  // Tested first so that both reads below stay inside the text.
  if (at + 2 > text.size()) return std::nullopt;
  const char a = text[at], b = text[at + 1];
  if (a < '0' || a > '9' || b < '0' || b > '9') return std::nullopt;
  const int value = (a - '0') * 10 + (b - '0');
  if (value > max) return std::nullopt;
  return value;
}

// Accepts exactly HH:MM:SS.CC: "09:05:30.25" gives {9, 5, 30, 25}, while "9:05:30.25" is one
// character short and refused.
std::optional<rdot::ClockReading> parse_clock(std::string_view text) {
  if (text.size() != 11 || text[2] != ':' || text[5] != ':' || text[8] != '.') return std::nullopt;
  const auto h = two_digits(text, 0, 23), m = two_digits(text, 3, 59), s = two_digits(text, 6, 59),
             c = two_digits(text, 9, 99);
  if (!h || !m || !s || !c) return std::nullopt;
  return rdot::ClockReading{*h, *m, *s, *c};
}

// A number from 0 to 255, decimal or hexadecimal after 0x; signs, spaces and empty text give
// nothing.
std::optional<int> parse_byte(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int base = 10;
  // A bare "0x" is too short for this test, so it is read as decimal and fails at the x.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  int value = 0;
  for (const char ch : text) {
    int digit;
    if (ch >= '0' && ch <= '9') {
      digit = ch - '0';
    } else if (base == 16 && ch >= 'a' && ch <= 'f') {
      digit = ch - 'a' + 10;
    } else if (base == 16 && ch >= 'A' && ch <= 'F') {
      digit = ch - 'A' + 10;
    } else {
      return std::nullopt;
    }
    if (digit >= base) return std::nullopt;
    value = value * base + digit;
    // Checked after each digit, so value never passes 255 * 16 + 15 = 4095 and a long input cannot
    // overflow. Leading zeros do no harm.
    if (value > 255) return std::nullopt;
  }
  return value;
}

// Comma-separated items, each CH:SC or one character other than ',' and ':'.
std::optional<std::vector<rdot::KeyPair>> parse_keys(std::string_view list) {
  std::vector<rdot::KeyPair> keys;
  // An empty list is valid and means no keys, unlike the nullopt returned for a malformed one.
  if (list.empty()) return keys;
  for (;;) {
    const std::size_t comma = list.find(',');
    // Without a comma, find gives npos and substr takes all that is left. A trailing comma leaves
    // an empty last item, which is refused.
    const std::string_view item = list.substr(0, comma);
    if (const std::size_t colon = item.find(':'); colon != std::string_view::npos) {
      // "13:0x1C" gives {13, 28}. In "1:2:3" the second part is "2:3", which parse_byte refuses at
      // the colon.
      const auto ch = parse_byte(item.substr(0, colon)), sc = parse_byte(item.substr(colon + 1));
      if (!ch || !sc) return std::nullopt;
      keys.push_back({static_cast<std::uint8_t>(*ch), static_cast<std::uint8_t>(*sc)});
    } else if (item.size() == 1) {
      // A lone digit is the character itself: "5" means '5', not code 5.
      keys.push_back({static_cast<std::uint8_t>(item[0]), 0});
    } else {
      return std::nullopt;
    }
    if (comma == std::string_view::npos) return keys;
    list.remove_prefix(comma + 1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  rdot::ClockReading clock{12, 0, 0, 0};
  // Without --keys one space is typed. The option replaces this list, so an empty value runs with
  // no keys.
  std::vector<rdot::KeyPair> keys{{' ', 0}};
  const char* indices_path = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    // Each option takes a value, so a last argument standing alone gets the usage text before its
    // name is looked at.
    if (i + 1 >= argc) {
      std::cerr << usage;
      return 2;
    }
    const std::string_view value = argv[++i];
    if (option == "--clock") {
      const auto parsed = parse_clock(value);
      if (!parsed) {
        std::cerr << "rdot_bench_render: bad --clock " << value << "\n" << usage;
        return 2;
      }
      clock = *parsed;
    } else if (option == "--keys") {
      auto parsed = parse_keys(value);
      if (!parsed) {
        std::cerr << "rdot_bench_render: bad --keys " << value << "\n" << usage;
        return 2;
      }
      keys = std::move(*parsed);
    } else if (option == "--indices") {
      // The stream needs a null-terminated path, so the argv pointer is kept instead of the view;
      // i already points at the value.
      indices_path = argv[i];
    } else {
      std::cerr << usage;
      return 2;
    }
  }

  rdot::HeadlessHost host(clock);
  auto display = std::make_unique<rdot::Display>(host);
  // All keys are queued before the run starts, as nothing here adds any while it is going.
  for (const rdot::KeyPair& key : keys)
    display->keys.push(key);
  const rdot::RunResult result = rdot::run_program(*display, {});
  std::cout << host.output();

  // The frame is written whatever the outcome of the run, as raw bytes; binary mode keeps them
  // from being changed as line ends.
  if (indices_path != nullptr) {
    std::ofstream out(indices_path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(display->frame.data()),
              static_cast<std::streamsize>(display->frame.size()));
    // The flush forces buffered bytes out before the test, so a late write error shows here, as
    // does a file that could not be opened.
    if (!out.flush()) {
      std::cerr << "rdot_bench_render: cannot write " << indices_path << "\n";
      return 1;
    }
  }
  // Status 1 means a fatal error in the run or, above, a failed write; 2 is kept for a bad command
  // line, and other outcomes give 0.
  return result.outcome == rdot::RunOutcome::fatal_error ? 1 : 0;
}
