// The one parser of the commands' arguments: named options, their values and the operands.
//
// A command lists its options, each with what to do with it, and calls parse. An option takes its
// value as the next argument or after an equals sign (--size 640x480, --size=640x480); a flag
// takes none; an option named final (--help, --version) ends the parsing, so that what follows it
// is not looked at. An argument that does not start with '-', and "-" itself, is an operand when
// the command takes operands, and so is every argument after "--".
//
// Each refusal is one Error, thrown at the first argument that is wrong:
//   unknown option 'NAME'      an argument that starts with '-' and names no option
//   unexpected argument 'ARG'  an operand where the command takes none
//   NAME needs a value         an option that is the last argument (see Rules)
//   NAME takes no value        a flag given as NAME=VALUE
//   NAME given more than once
// NAME is the option's first name in the list (an alias is reported under it). An option's own
// checks of its value throw from its handler, most often through OptionValue::refuse.
#pragma once

#include <charconv>
#include <cmath>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <vector>

namespace rdot {

// The value given to an option, for its handler.
struct OptionValue {
  std::string_view name;  // the option's first name
  std::string_view text;

  // Throws Error "NAME 'TEXT': REASON" (TEXT shortened, see quoted_argument).
  [[noreturn]] void refuse(std::string_view reason) const;
  // The text as a whole number from low to high; else refused with "a whole number from LOW to
  // HIGH".
  int whole_number(int low, int high) const;
};

class OptionParser {
 public:
  struct Rules {
    // An argument that starts with "--" is never the value of the option before it: "--png
    // --aspect" is --png without a value. Otherwise the next argument is the value, whatever it
    // is (a name can start with dashes).
    bool values_never_start_with_dashes = false;
  };

  OptionParser() = default;
  explicit OptionParser(Rules rules) : rules_(rules) {}

  // A flag: NAME (or ALIAS) alone.
  OptionParser& flag(std::string_view name, std::function<void()> apply,
                     std::string_view alias = {});
  // A flag that ends the parsing: --help, --version.
  OptionParser& final_flag(std::string_view name, std::function<void()> apply,
                           std::string_view alias = {});
  // An option with a value.
  OptionParser& option(std::string_view name, std::function<void(const OptionValue&)> apply,
                       std::string_view alias = {});
  // What to do with each operand, in order. Without it, an operand is refused and "--" is an
  // unknown option.
  OptionParser& operands(std::function<void(std::string_view)> apply);

  // Runs the handlers for args in order. Throws Error (see above, and whatever a handler throws).
  void parse(std::span<const std::string_view> args);

  // True when the option of this first name was given.
  bool given(std::string_view name) const;

 private:
  struct Entry {
    std::string_view name;
    std::string_view alias;
    std::function<void()> flag;                      // set for flags
    std::function<void(const OptionValue&)> valued;  // set for options with a value
    bool final = false;
    bool given = false;
  };
  Entry* find(std::string_view name);

  Rules rules_;
  std::vector<Entry> entries_;
  std::function<void(std::string_view)> operands_;
};

// An argument as a message shows it: at most its first 64 bytes, and "..." after them. Control
// bytes are left for the command's edge to write out (see command_edge.h).
std::string shortened(std::string_view text);
// The same in single quotes.
std::string quoted_argument(std::string_view text);

// A number, the whole text and nothing else: no sign '+', no blanks, and for floating point a
// finite value ("1.5", "-2", "1e3"); nothing otherwise.
template <typename Number>
std::optional<Number> parse_number(std::string_view text) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if constexpr (std::is_floating_point_v<Number>) {
    if (!std::isfinite(value)) return std::nullopt;
  }
  return value;
}

}  // namespace rdot
