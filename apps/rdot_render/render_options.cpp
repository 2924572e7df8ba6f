/*
 * Turns the arguments into RenderOptions in two steps. First the parser runs one handler per
 * option, each of which converts and checks its own value and stores it in the options; then, once
 * all arguments are read, the rules that span several options are checked, such as needing an
 * output. Help and version return between the two steps. The small text parsers return nothing for
 * bad input and leave it to their callers to throw Error with a message that names the option.
 */
#include "render_options.h"

#include "base/error.h"
#include "display/code_page.h"
#include "option_parser.h"

namespace rdot {
namespace {

// A plain comparison also holds for bytes above 127, which may be negative as char and which
// std::isdigit does not accept in that form.
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The value of one hexadecimal digit in either case, or -1 for any other character: 'c' is 2 + 10
// = 12.
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A byte value written in decimal or with a 0x prefix in hexadecimal: 0 to 255.
std::optional<int> parse_byte(std::string_view text) {
  int base = 10;
  // The prefix counts only with something after it, so a bare "0x" is read as decimal and refused
  // at the 'x'.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return std::nullopt;
  int value = 0;
  for (const char c : text) {
    const int digit = base == 16 ? hex_value(c) : (is_digit(c) ? c - '0' : -1);
    if (digit < 0) return std::nullopt;
    // For "0x39" this gives 3, then 3 * 16 + 9 = 57. As value is at most 255 before the step, it
    // never exceeds 255 * 16 + 15 = 4095 here.
    value = value * base + digit;
    if (value > 255) return std::nullopt;  // also stops long inputs from overflowing
  }
  return value;
}

// Comma-separated items, each CH:SC or one character other than ',' and ':' (a byte, or a UTF-8
// character that code page 437 has a glyph for); "" gives no keys.
std::vector<KeyPair> parse_keys(std::string_view whole) {
  std::vector<KeyPair> keys;
  // Only a wholly empty list means no keys; an empty item inside a list is an error.
  if (whole.empty()) return keys;
  std::string_view list = whole;
  for (std::size_t number = 1;; ++number) {
    const std::size_t comma = list.find(',');
    // Without a comma the position is npos, and substr takes all that is left as the last item.
    const std::string_view item = list.substr(0, comma);
    // Only a failure needs the item's place in the whole list.
    const auto where = [&] {
      return "item " + std::to_string(number) + " of '" + std::string(whole) + "'";
    };
    // Tested before the item is parsed, so the first item past the capacity is refused for the
    // count even if it is malformed as well.
    if (keys.size() == KeyQueue::capacity) {
      throw Error("--keys: more than " + std::to_string(KeyQueue::capacity) +
                  " keys (the key queue holds " + std::to_string(KeyQueue::capacity) + ")");
    }
    // The colon is looked for first, so a lone ":" is a pair with two empty numbers and is
    // refused. "1:2:3" splits at the first colon and fails on the scan code "2:3".
    if (const std::size_t colon = item.find(':'); colon != std::string_view::npos) {
      const auto character = parse_byte(item.substr(0, colon));
      const auto scan = parse_byte(item.substr(colon + 1));
      if (!character || !scan) {
        throw Error("--keys: bad " + where() + ": '" + std::string(item) +
                    "' (CH:SC needs two numbers 0-255, decimal or 0x-hex)");
      }
      keys.push_back({static_cast<std::uint8_t>(*character), static_cast<std::uint8_t>(*scan)});
    } else if (item.size() == 1) {
      // A lone digit is a character, not a code: "7" types character 55, while "7:0" types
      // character 7.
      keys.push_back({static_cast<std::uint8_t>(item[0]), 0});
    } else if (const auto code = cp437_of_utf8_character(item)) {
      keys.push_back({*code, 0});
    } else {
      throw Error(item.empty() ? "--keys: empty " + where()
                               : "--keys: bad " + where() + ": '" + std::string(item) +
                                     "' (a single character or CH:SC)");
    }
    // The way out for a list that is not empty. After a trailing comma, as in "a,", the loop goes
    // round once more with an empty item, which is reported as item 2.
    if (comma == std::string_view::npos) return keys;
    list.remove_prefix(comma + 1);
  }
}

// The file of --png or --indices.
std::string file_name(const OptionValue& value) {
  // An empty value can arrive as "--png=" or as an empty argument of its own.
  if (value.text.empty()) throw Error(std::string(value.name) + " needs a file name");
  return std::string(value.text);
}

}  // namespace

std::optional<ClockReading> parse_clock(std::string_view text) {
  // In the shape a '0' stands for any digit, and the other characters must match exactly. The
  // equal length also makes every fixed position read below valid.
  constexpr std::string_view shape = "00:00:00.00";
  if (text.size() != shape.size()) return std::nullopt;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == '0' ? !is_digit(text[i]) : text[i] != shape[i]) return std::nullopt;
  }
  // Two digits as a number: for "12:34:56.78" the positions 0, 3, 6 and 9 give 12, 34, 56 and 78.
  auto two = [&text](std::size_t at) { return (text[at] - '0') * 10 + (text[at + 1] - '0'); };
  const ClockReading clock{two(0), two(3), two(6), two(9)};
  // Hundredths need no check, as two digits cannot exceed 99.
  if (clock.hours > 23 || clock.minutes > 59 || clock.seconds > 59) return std::nullopt;
  return clock;
}

RenderOptions parse_render_options(std::span<const std::string_view> args) {
  RenderOptions options;
  // The default is in place before parsing. --keys replaces the whole list rather than adding to
  // it, so an empty value leaves no keys.
  options.keys.push_back({32, 0x39});
  OptionParser parser({.values_never_start_with_dashes = true});
  // --help and --version leave nothing else set.
  const auto only = [&options](bool RenderOptions::*which) {
    // Starting afresh drops what earlier options stored, the default key included. As both flags
    // are final, no later handler can set anything again; a wrong argument before them still
    // throws.
    options = RenderOptions{};
    options.*which = true;
  };
  parser
      .final_flag(
          "--help", [&] { only(&RenderOptions::help); }, "-h")
      .final_flag("--version", [&] { only(&RenderOptions::version); })
      .option("--clock",
              [&](const OptionValue& value) {
                options.clock = parse_clock(value.text);
                if (!options.clock) {
                  throw Error("--clock: bad time '" + std::string(value.text) +
                              "' (HH:MM:SS.CC, 00:00:00.00 to 23:59:59.99)");
                }
              })
      .option("--keys", [&](const OptionValue& value) { options.keys = parse_keys(value.text); })
      .option("--png", [&](const OptionValue& value) { options.png_path = file_name(value); })
      .option("--indices",
              [&](const OptionValue& value) { options.indices_path = file_name(value); })
      .option("--scale",
              [&](const OptionValue& value) {
                // At most two characters, all digits, so std::stoi can neither fail nor overflow.
                // Anything else becomes 0, which the range check below refuses: "07" is 7, while
                // "016" is refused for its length.
                bool valid = !value.text.empty() && value.text.size() <= 2;
                for (const char c : value.text)
                  valid = valid && is_digit(c);
                options.scale = valid ? std::stoi(std::string(value.text)) : 0;
                if (options.scale < 1 || options.scale > 16) {
                  throw Error("--scale: '" + std::string(value.text) +
                              "' is not a whole number 1 to 16");
                }
              })
      .flag("--aspect", [&] { options.aspect = true; });
  // The handlers refer to the local options by reference and fill it in during this call.
  parser.parse(args);
  // Leaves before the checks below, since help and version need no output file.
  if (options.help || options.version) return options;

  if (!options.png_path && !options.indices_path) {
    throw Error("nothing to write: give --png FILE and/or --indices FILE");
  }
  // The parser is asked because the options cannot tell a default from a given value: --scale 1
  // with only --indices is refused too.
  if (!options.png_path && (parser.given("--scale") || parser.given("--aspect"))) {
    throw Error("--scale and --aspect apply only to --png");
  }
  if (options.png_path && options.indices_path && *options.png_path == "-" &&
      *options.indices_path == "-") {
    throw Error("only one of --png and --indices can write to standard output ('-')");
  }
  // Two '-' were reported above with their own reason, so only real names are left to be equal
  // here.
  if (options.png_path && options.indices_path && *options.png_path == *options.indices_path) {
    throw Error("--png and --indices name the same file");
  }
  return options;
}

std::string_view render_version() {
  // RDOT_VERSION is a string literal (the usage text joins it to others), so the view stays valid
  // for the whole run.
  return RDOT_VERSION;
}

std::string_view render_usage() {
  // The limits in this text are typed by hand, so a change to KeyQueue::capacity, to the scale
  // range or to the default key needs a change here as well. In the \xC3\xA9 example the space
  // after the escape matters: a hexadecimal digit directly behind it would be read as part of the
  // escape.
  return "usage: rdot_render [--clock HH:MM:SS.CC] [--keys LIST] [--png FILE] [--indices FILE]\n"
         "                   [--scale N] [--aspect]\n"
         "       rdot_render --help | --version\n"
         "Runs rdot_gen without a window and writes the screen where the run stops: at the first\n"
         "key wait that finds no key left, or the last graphics screen if the program ends.\n"
         "  --clock HH:MM:SS.CC  the time of day that seeds the random source (default: now)\n"
         "  --keys LIST          keys typed before the run, oldest first, comma-separated: CH:SC\n"
         "                       (character and scan code, 0-255, decimal or 0x-hex) or a single\n"
         "                       character other than ',' and ':' (scan code 0): one byte, or a\n"
         "                       UTF-8 character with a code page 437 glyph, which types its\n"
         "                       code page 437 code (\xC3\xA9 is 130); '' types none; default:\n"
         "                       one space, which accepts the first tile; at most 256\n"
         "  --png FILE           the screen as a PNG in the 16-colour palette\n"
         "  --indices FILE       64,000 bytes, one colour index 0-15 per pixel, rows top to "
         "bottom\n"
         "  --scale N            PNG pixels per screen pixel, 1 to 16 (default 1)\n"
         "  --aspect             stretch PNG rows so each pixel is 6/5 as tall as wide (without "
         "it\n"
         "                       the PNG records that aspect in its pHYs chunk)\n"
         "  --version            print the version\n"
         "At least one of --png and --indices is required; each option may be given once, and\n"
         "OPTION=VALUE works as well as OPTION VALUE. FILE '-' is standard output (for one of\n"
         "the two; never a terminal). Files appear whole or not at all; a symbolic link writes\n"
         "the file it points to, an existing file keeps its permissions, and a device or FIFO is\n"
         "written in place.\n"
         "Exit status: 0 written, 1 the program met a fatal error (its report is on standard\n"
         "output), 2 bad arguments or a file that cannot be written (one line on standard "
         "error).\n"
         "rdot_render " RDOT_VERSION "\n";
}

}  // namespace rdot
