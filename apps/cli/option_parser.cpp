/*
 * Walks the argument list once, left to right, and hands each argument to a handler registered
 * beforehand. The registration calls append entries to one list and return the parser, so they
 * chain; parse looks each option up there, marks it as given and runs its handler at once.
 * Handlers for earlier arguments have therefore already run when a later one throws Error. given
 * reads the marks after parse, and nothing clears them, so a parser serves one argument list.
 */
#include "option_parser.h"

#include <utility>

#include "base/error.h"

namespace rdot {

void OptionValue::refuse(std::string_view reason) const {
  throw Error(std::string(name) + " " + quoted_argument(text) + ": " + std::string(reason));
}

int OptionValue::whole_number(int low, int high) const {
  const std::optional<int> value = parse_number<int>(text);
  // Text that is no int at all gets the same refusal as a number out of range: for 1 to 16, both
  // "1x" and "17" are refused.
  if (!value || *value < low || *value > high) {
    refuse("a whole number from " + std::to_string(low) + " to " + std::to_string(high));
  }
  return *value;
}

OptionParser& OptionParser::flag(std::string_view name, std::function<void()> apply,
                                 std::string_view alias) {
  entries_.push_back({name, alias, std::move(apply), {}});
  return *this;
}

OptionParser& OptionParser::final_flag(std::string_view name, std::function<void()> apply,
                                       std::string_view alias) {
  flag(name, std::move(apply), alias);
  // flag has just appended this entry, so it is the last one.
  entries_.back().final = true;
  return *this;
}

OptionParser& OptionParser::option(std::string_view name,
                                   std::function<void(const OptionValue&)> apply,
                                   std::string_view alias) {
  entries_.push_back({name, alias, {}, std::move(apply)});
  return *this;
}

OptionParser& OptionParser::operands(std::function<void(std::string_view)> apply) {
  operands_ = std::move(apply);
  return *this;
}

OptionParser::Entry* OptionParser::find(std::string_view name) {
  for (Entry& entry : entries_) {
    if (entry.name == name || (!entry.alias.empty() && entry.alias == name)) return &entry;
  }
  return nullptr;
}

bool OptionParser::given(std::string_view name) const {
  for (const Entry& entry : entries_) {
    if (entry.name == name) return entry.given;
  }
  return false;
}

void OptionParser::parse(std::span<const std::string_view> args) {
  bool options_ended = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // Without an operand handler, "-" goes on to the lookup and is refused as an unknown option.
    if (options_ended || !arg.starts_with('-') || (arg == "-" && operands_)) {
      if (!operands_) throw Error("unexpected argument " + quoted_argument(arg));
      operands_(arg);
      continue;
    }
    if (arg == "--" && operands_) {
      options_ended = true;
      continue;
    }
    std::string_view name = arg;
    std::optional<std::string_view> inline_value;
    // The first equals sign splits, so --png=a=b has the value "a=b"; a short alias such as -h=1
    // is looked up whole.
    if (const std::size_t equals = arg.find('=');
        arg.starts_with("--") && equals != std::string_view::npos) {
      name = arg.substr(0, equals);
      inline_value = arg.substr(equals + 1);
    }
    Entry* const entry = find(name);
    if (!entry) throw Error("unknown option " + quoted_argument(name));
    const std::string shown(entry->name);
    std::string_view value;
    if (entry->flag) {
      if (inline_value) throw Error(shown + " takes no value");
    } else if (inline_value) {
      value = *inline_value;
    } else if (i + 1 < args.size() &&
               !(rules_.values_never_start_with_dashes && args[i + 1].starts_with("--"))) {
      // Advancing i here keeps the loop from reading the value as an argument of its own.
      value = args[++i];
    } else {
      throw Error(shown + " needs a value");
    }
    // Checked before the handler runs, so a repeat cannot overwrite the first value.
    if (entry->given) throw Error(shown + " given more than once");
    entry->given = true;
    if (entry->flag) {
      entry->flag();
      if (entry->final) return;
    } else {
      entry->valued({entry->name, value});
    }
  }
}

std::string shortened(std::string_view text) {
  constexpr std::size_t longest = 64;
  std::string out(text.substr(0, longest));
  if (text.size() > longest) out += "...";
  return out;
}

std::string quoted_argument(std::string_view text) {
  std::string out = "'";
  out += shortened(text);
  return out + "'";
}

}  // namespace rdot
