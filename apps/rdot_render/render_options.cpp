/*
 * Turns the arguments of rdot_render into a RenderOptions or a one-line reason for refusing them.
 * parse_render_options walks the arguments once, left to right, splits each option from its value
 * and hands clock times and key lists to their own parsers. The first problem ends the walk, and
 * failure() passes its message through printable(). Rules that involve two options wait until the
 * walk is done, because options may come in any order. The small parsers report bad text as an
 * empty optional and throw nothing of their own for it.
 */
#include "render_options.h"

#include <array>

#include "display/code_page.h"

namespace rdot {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Gives -1 for a character that is no hexadecimal digit, which parse_byte takes as its signal to
// refuse the text.
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A byte value written in decimal or with a 0x prefix in hexadecimal: 0 to 255.
std::optional<int> parse_byte(std::string_view text) {
  int base = 10;
  // The prefix counts only when something follows it. A bare "0x" stays decimal and is refused at
  // the 'x'.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return std::nullopt;
  int value = 0;
  for (const char c : text) {
    const int digit = base == 16 ? hex_value(c) : (is_digit(c) ? c - '0' : -1);
    if (digit < 0) return std::nullopt;
    // "0x39" goes 3, then 3 * 16 + 9 = 57. Leading zeros do no harm: "007" is 7.
    value = value * base + digit;
    if (value > 255) return std::nullopt;  // also stops long inputs from overflowing
  }
  return value;
}

// Comma-separated items, each CH:SC or one character other than ',' and ':' (a byte, or a UTF-8
// character that code page 437 has a glyph for); "" gives no keys.
std::optional<std::vector<KeyPair>> parse_keys(std::string_view whole, std::string& error) {
  std::vector<KeyPair> keys;
  // An empty list has to be caught here, since the loop below would see it as one empty item and
  // refuse it.
  if (whole.empty()) return keys;
  std::string_view list = whole;
  // Each pass takes one item off the front of list, while whole stays intact for the messages. The
  // count starts at 1 because it is shown to the user.
  for (std::size_t number = 1;; ++number) {
    const std::size_t comma = list.find(',');
    // Without a comma, find gives npos and substr takes all that is left, so the last item needs
    // no case of its own.
    const std::string_view item = list.substr(0, comma);
    // Only a failure needs the item's place in the whole list.
    const auto where = [&] {
      return "item " + std::to_string(number) + " of '" + std::string(whole) + "'";
    };
    // Checked before the item is parsed, so a list of exactly capacity keys passes and the next
    // item is refused whatever it holds.
    if (keys.size() == KeyQueue::capacity) {
      error = "--keys: more than " + std::to_string(KeyQueue::capacity) +
              " keys (the key queue holds " + std::to_string(KeyQueue::capacity) + ")";
      return std::nullopt;
    }
    // The colon test comes before the single-character test. A lone ":" therefore counts as a
    // CH:SC pair with both numbers missing and is refused.
    if (const std::size_t colon = item.find(':'); colon != std::string_view::npos) {
      const auto character = parse_byte(item.substr(0, colon));
      const auto scan = parse_byte(item.substr(colon + 1));
      if (!character || !scan) {
        error = "--keys: bad " + where() + ": '" + std::string(item) +
                "' (CH:SC needs two numbers 0-255, decimal or 0x-hex)";
        return std::nullopt;
      }
      // parse_byte has already limited both numbers to 0-255, so the casts lose nothing. "32:0x39"
      // becomes the pair {32, 57}.
      keys.push_back({static_cast<std::uint8_t>(*character), static_cast<std::uint8_t>(*scan)});
    } else if (item.size() == 1) {
      // A single byte is taken as its own character code, with no code page lookup, even from 128
      // up.
      keys.push_back({static_cast<std::uint8_t>(item[0]), 0});
    } else if (const auto code = cp437_of_utf8_character(item)) {
      keys.push_back({*code, 0});
    } else {
      error = item.empty() ? "--keys: empty " + where()
                           : "--keys: bad " + where() + ": '" + std::string(item) +
                                 "' (a single character or CH:SC)";
      return std::nullopt;
    }
    // The loop ends only after an item with no comma behind it. A trailing comma thus leads to one
    // more pass with an empty item, and "a," fails at item 2.
    if (comma == std::string_view::npos) return keys;
    list.remove_prefix(comma + 1);
  }
}

// Messages quote the arguments they refuse: printable() keeps them on one line.
ParsedOptions failure(const std::string& message) {
  return {std::nullopt, printable(message)};
}

}  // namespace

std::string printable(std::string_view text) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Plain char may be signed. Without the cast, bytes from 128 up could compare as below 32 and
    // UTF-8 text would be escaped.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 32 && byte != 127) {
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += "\\x";
      // High half first, always two digits: byte 27 gives 1 and 11, written \x1B.
      out += digits[byte >> 4];
      out += digits[byte & 15];
    }
  }
  return out;
}

std::optional<ClockReading> parse_clock(std::string_view text) {
  // The shape serves as length and pattern at once: a '0' stands for any digit, and any other
  // character must match exactly.
  constexpr std::string_view shape = "00:00:00.00";
  if (text.size() != shape.size()) return std::nullopt;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == '0' ? !is_digit(text[i]) : text[i] != shape[i]) return std::nullopt;
  }
  // Needs the digit check above, as it does no checking itself. In "12:34:56.78", two(3) reads '3'
  // and '4' and gives 34.
  auto two = [&text](std::size_t at) { return (text[at] - '0') * 10 + (text[at + 1] - '0'); };
  const ClockReading clock{two(0), two(3), two(6), two(9)};
  // Hundredths need no test, because two digits cannot exceed 99.
  if (clock.hours > 23 || clock.minutes > 59 || clock.seconds > 59) return std::nullopt;
  return clock;
}

// Later steps rely on the order of checks here: name first, then repetition, then value. An
// argument that was consumed as a value is skipped and never read as an option.
ParsedOptions parse_render_options(std::span<const std::string_view> args) {
  RenderOptions options;
  // The default is in place before the walk, and --keys replaces the whole vector, so an empty
  // list really leaves no keys.
  options.keys.push_back({32, 0x39});
  std::array<bool, 6> seen{};  // clock, keys, png, indices, scale, aspect
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view name = args[i];
    std::optional<std::string_view> inline_value;
    // Only the first equals sign splits, so --png=a=b.png names the file "a=b.png". Arguments
    // without the double dash are left whole.
    if (const std::size_t equals = name.find('=');
        name.starts_with("--") && equals != std::string_view::npos) {
      inline_value = name.substr(equals + 1);
      name = name.substr(0, equals);
    }

    // --help and --version end the parsing: what follows is not looked at.
    if (name == "--help" || name == "-h") {
      if (inline_value) return failure("--help takes no value");
      // A fresh object drops whatever was set by earlier options. Errors in arguments before this
      // one have already been returned, so help wins only over what comes after it.
      RenderOptions help;
      help.help = true;
      return {help, {}};
    }
    if (name == "--version") {
      if (inline_value) return failure("--version takes no value");
      RenderOptions version;
      version.version = true;
      return {version, {}};
    }
    // The positions are shared with seen, and the checks after the loop use 4 and 5 for --scale
    // and --aspect. Reordering the names means changing those too.
    static constexpr std::array<std::string_view, 6> names = {"--clock",   "--keys",  "--png",
                                                              "--indices", "--scale", "--aspect"};
    std::size_t which = 0;
    while (which < names.size() && names[which] != name)
      ++which;
    // An index equal to the size means that the search ran off the end without a match.
    if (which == names.size()) {
      return failure(name.starts_with("-") ? "unknown option '" + std::string(name) + "'"
                                           : "unexpected argument '" + std::string(name) + "'");
    }
    if (seen[which]) return failure(std::string(name) + " given more than once");
    seen[which] = true;

    if (name == "--aspect") {
      if (inline_value) return failure("--aspect takes no value");
      options.aspect = true;
      continue;
    }
    std::string_view value;
    if (inline_value) {
      // An inline value may be empty or begin with "--", which the separate form below does not
      // allow for the latter.
      value = *inline_value;
    } else if (i + 1 < args.size() && !args[i + 1].starts_with("--")) {
      // A following argument that starts with "--" is taken for the next option, so a forgotten
      // value is reported. A single "-" still passes as a file name. The increment keeps the loop
      // from visiting the value again.
      value = args[++i];
    } else {
      return failure(std::string(name) + " needs a value");
    }

    if (name == "--clock") {
      options.clock = parse_clock(value);
      if (!options.clock) {
        return failure("--clock: bad time '" + std::string(value) + "' (HH:MM:SS.CC, 00:00:00.00" +
                       " to 23:59:59.99)");
      }
    } else if (name == "--keys") {
      std::string error;
      auto keys = parse_keys(value, error);
      if (!keys) return failure(error);
      options.keys = std::move(*keys);
    } else if (name == "--png" || name == "--indices") {
      if (value.empty()) return failure(std::string(name) + " needs a file name");
      (name == "--png" ? options.png_path : options.indices_path) = std::string(value);
    } else {  // --scale
      // The limit of two digits is checked before std::stoi, which would throw on empty text or on
      // a number too large for int. Refused text becomes 0, which the range test below rejects
      // along with a typed "0" or "17".
      bool valid = !value.empty() && value.size() <= 2;
      for (const char c : value)
        valid = valid && is_digit(c);
      options.scale = valid ? std::stoi(std::string(value)) : 0;
      if (options.scale < 1 || options.scale > 16) {
        return failure("--scale: '" + std::string(value) + "' is not a whole number 1 to 16");
      }
    }
  }

  if (!options.png_path && !options.indices_path) {
    return failure("nothing to write: give --png FILE and/or --indices FILE");
  }
  // Tests whether the options were given, not their values, so even --scale 1 is refused without
  // --png.
  if (!options.png_path && (seen[4] || seen[5])) {
    return failure("--scale and --aspect apply only to --png");
  }
  if (options.png_path && options.indices_path && *options.png_path == "-" &&
      *options.indices_path == "-") {
    return failure("only one of --png and --indices can write to standard output ('-')");
  }
  // Two "-" targets were caught just above, where the message can speak of standard output.
  if (options.png_path && options.indices_path && *options.png_path == *options.indices_path) {
    return failure("--png and --indices name the same file");
  }
  return {std::move(options), {}};
}

std::string_view render_version() {
  // The view points at a string literal from the build, which lasts for the whole run.
  return RDOT_VERSION;
}

std::string_view render_usage() {
  // RDOT_VERSION is joined to the text by the compiler, so it must be a string literal. The key
  // limit is spelled out here, while parse_keys takes it from KeyQueue::capacity: change both
  // together. The space after \xA9 ends that escape, as a hexadecimal digit there would be read
  // into it.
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
