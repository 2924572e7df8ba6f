// The shared option parser on a small table of its own: what it accepts, in which order the
// handlers see it, and its refusals word for word.
#include "option_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "error_of.h"

namespace rdot {
namespace {

// A command with a flag, a valued option with an alias, a final flag and (optionally) operands;
// every handler call is logged in order.
struct Command {
  // The handlers hold this Command's own address through their captured this, so a copied or moved
  // Command would still log into the first one.
  std::vector<std::string> log;
  OptionParser parser;

  Command(OptionParser::Rules rules, bool operands) : parser(rules) {
    parser.flag("--flag", [this] { log.push_back("flag"); })
        .option(
            "--output",
            [this](const OptionValue& v) { log.push_back("output=" + std::string(v.text)); }, "-o")
        .option("--count",
                [this](const OptionValue& v) {
                  // The range check runs inside the handler, so a bad number is refused while
                  // parse is still running.
                  log.push_back("count=" + std::to_string(v.whole_number(1, 9)));
                })
        .final_flag(
            "--help", [this] { log.push_back("help"); }, "-h");
    // Without an operands handler the parser refuses plain arguments, and both "-" and "--" become
    // unknown options.
    if (operands)
      parser.operands(
          [this](std::string_view arg) { log.push_back("<" + std::string(arg) + ">"); });
  }
};

// Builds a new Command for each call, so neither the log nor the record of options already given
// carries over.
std::vector<std::string> run(const std::vector<std::string_view>& args, bool operands = true,
                             OptionParser::Rules rules = {}) {
  Command command(rules, operands);
  command.parser.parse(args);
  return command.log;
}

// An accepted command line gives "(accepted)", so a refusal that fails to happen shows up as a
// readable mismatch.
std::string refusal(const std::vector<std::string_view>& args, bool operands = true,
                    OptionParser::Rules rules = {}) {
  return error_of([&] { run(args, operands, rules); }).value_or("(accepted)");
}

TEST(OptionParser, ValuesAliasesOperandsAndTheEndOfOptions) {
  using Log = std::vector<std::string>;
  EXPECT_EQ(run({"in", "--output", "a", "--flag", "--count=3"}),
            (Log{"<in>", "output=a", "flag", "count=3"}));
  EXPECT_EQ(run({"-o", "--flag"}), Log{"output=--flag"});  // any next argument is the value
  // The value starts after the first equals sign and may hold more of them; a lone dash counts as
  // an operand.
  EXPECT_EQ(run({"--output=x=y", "-"}), (Log{"output=x=y", "<->"}));
  // An empty value after the equals sign is still a value, unlike a missing one, which is refused.
  EXPECT_EQ(run({"--output="}), Log{"output="});
  // The first "--" is consumed; a second one is an ordinary operand.
  EXPECT_EQ(run({"--", "--flag", "--", "-o"}), (Log{"<--flag>", "<-->", "<-o>"}));
  // A final flag ends the parsing: what follows is not looked at.
  EXPECT_EQ(run({"--flag", "-h", "--bogus", "--flag"}), (Log{"flag", "help"}));

  OptionParser::Rules strict;
  strict.values_never_start_with_dashes = true;
  // The strict rule concerns two dashes, so "-x" still passes as a value, while "--flag" in its
  // place is refused.
  EXPECT_EQ(run({"-o", "-x"}, true, strict), Log{"output=-x"});

  Command command({}, true);
  command.parser.parse(std::vector<std::string_view>{"-o", "a"});
  // The option was given as "-o" but is looked up by its main name.
  EXPECT_TRUE(command.parser.given("--output"));
  EXPECT_FALSE(command.parser.given("--flag"));
}

TEST(OptionParser, RefusalsNameTheOptionOnce) {
  OptionParser::Rules strict;
  strict.values_never_start_with_dashes = true;
  // 82 characters long; the refusal quotes the first 64 (two dashes and 62 letters) and then three
  // dots. The cases hold views into this string, so it must outlive them.
  const std::string long_option = "--" + std::string(80, 'z');
  struct Case {
    std::vector<std::string_view> args;
    bool operands;
    OptionParser::Rules rules;
    std::string message;
  };
  const Case cases[] = {
      {{"--bogus=1"}, true, {}, "unknown option '--bogus'"},
      {{"-x"}, true, {}, "unknown option '-x'"},
      {{long_option}, true, {}, "unknown option '--" + std::string(62, 'z') + "...'"},
      {{"in"}, false, {}, "unexpected argument 'in'"},
      {{"-"}, false, {}, "unknown option '-'"},
      {{"--"}, false, {}, "unknown option '--'"},
      {{"--output"}, true, {}, "--output needs a value"},
      {{"-o"}, true, {}, "--output needs a value"},
      {{"-o", "--flag"}, true, strict, "--output needs a value"},
      {{"--flag=yes"}, true, {}, "--flag takes no value"},
      {{"--help=yes"}, true, {}, "--help takes no value"},
      {{"--flag", "--flag"}, true, {}, "--flag given more than once"},
      {{"-o", "a", "--output=b"}, true, {}, "--output given more than once"},
      {{"--count", "0"}, true, {}, "--count '0': a whole number from 1 to 9"},
      {{"--count", "+3"}, true, {}, "--count '+3': a whole number from 1 to 9"},
      {{"--count", "3 "}, true, {}, "--count '3 ': a whole number from 1 to 9"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(refusal(c.args, c.operands, c.rules), c.message);
  }
}

TEST(OptionParser, NumbersAreTheWholeText) {
  EXPECT_EQ(parse_number<int>("-12"), -12);
  EXPECT_EQ(parse_number<double>("1e3"), 1000.0);
  // Both "1x" and "0x10" begin with a valid digit, but the rest of the text is left over, so there
  // is no number.
  for (const char* text : {"", "+1", " 1", "1 ", "1x", "0x10"})
    EXPECT_EQ(parse_number<int>(text), std::nullopt) << text;
  // A double must also be finite: "1e999" is well formed but beyond the type's range.
  for (const char* text : {"nan", "inf", "1e999", "1.5.2"})
    EXPECT_EQ(parse_number<double>(text), std::nullopt) << text;
}

}  // namespace
}  // namespace rdot
