// rdot_render's argument parser: tables of argument vectors it accepts and rejects.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error.h"
#include "command_edge.h"
#include "render_options.h"

namespace rdot {
namespace {

// Gives the parser views that borrow the characters of args, so args has to outlive the call.
// Nothing is caught here: a refused argument leaves as an exception, which fails a test that
// expected acceptance and which refusal() turns into text.
RenderOptions parse(const std::vector<std::string>& args) {
  const std::vector<std::string_view> views(args.begin(), args.end());
  return parse_render_options(views);
}

// Why the arguments are refused, as rdot_render prints it; "(accepted)" when they are not.
std::string refusal(const std::vector<std::string>& args) {
  // Only Error counts as a refusal. Another exception type passes through and fails the calling
  // test instead of being taken for a message.
  try {
    parse(args);
  } catch (const Error& error) {
    // The text goes through printable() first, so the rejection table states control characters in
    // escaped form, a newline as a backslash and an n.
    return printable(error.what(), Escapes::c);
  }
  // This text contains none of the fragments in the rejection table, so a bad argument list that
  // is accepted by mistake fails the search there.
  return "(accepted)";
}

// An accepted argument list and the options it must produce. A row may stop early: fields left out
// mean no clock, no keys, no paths, scale 1 and no aspect. The default key is not filled in, so
// rows without --keys must name it.
struct Good {
  std::vector<std::string> args;
  std::optional<ClockReading> clock{};
  std::vector<KeyPair> keys{};
  std::optional<std::string> png{};
  std::optional<std::string> indices{};
  int scale = 1;
  bool aspect = false;
};

TEST(RenderOptionsTest, AcceptedArguments) {
  // Expected whenever --keys is absent. An empty --keys expects no keys at all, and a space typed
  // as a list item expects 0 as its second number, not 0x39.
  const KeyPair space{32, 0x39};
  // Numbers in a key pair are decimal unless prefixed with 0x or 0X: 0x1B:0X01 gives {27, 1},
  // while 007:010 gives {7, 10}, so leading zeros do not mean octal. A lone byte that is not
  // UTF-8, such as 0xB1, stands for its own value.
  const Good cases[] = {
      {{"--png", "a.png"}, {}, {space}, "a.png", {}},
      {{"--indices", "out/x.idx", "--clock", "23:59:59.99"},
       {{23, 59, 59, 99}},
       {space},
       {},
       "out/x.idx"},
      {{"--clock=00:00:00.00", "--png=a.png", "--scale=16", "--aspect", "--indices=b"},
       {{0, 0, 0, 0}},
       {space},
       "a.png",
       "b",
       16,
       true},
      {{"--png", "a", "--scale", "1"}, {}, {space}, "a", {}, 1},
      {{"--keys", "x,0:59,0:0, ", "--png", "a"}, {}, {{'x', 0}, {0, 59}, {0, 0}, {' ', 0}}, "a"},
      {{"--keys", "", "--png", "a"}, {}, {}, "a"},
      {{"--keys=", "--png", "a"}, {}, {}, "a"},
      {{"--keys", "0x1B:0X01,255:0,224:0x8d,007:010,-,;,=", "--png", "a"},
       {},
       {{27, 1}, {255, 0}, {224, 0x8D}, {7, 10}, {'-', 0}, {';', 0}, {'=', 0}},
       "a"},
      {{"--keys", "\xB1", "--png", "a"}, {}, {{0xB1, 0}}, "a"},
      // A UTF-8 character with a code page 437 glyph types its code: e acute, block, house, beta.
      {{"--keys", "\xC3\xA9,\xE2\x96\x91,\xE2\x8C\x82,\xCE\xB2", "--png", "a"},
       {},
       {{130, 0}, {176, 0}, {127, 0}, {225, 0}},
       "a"},
      {{"--png", "-"}, {}, {space}, "-"},
      {{"--indices", "-", "--png", "b"}, {}, {space}, "b", "-"},
      // A file name may contain '=' and may start with a single '-'.
      {{"--png", "-a=b.png"}, {}, {space}, "-a=b.png"},
  };
  for (const Good& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const RenderOptions o = parse(c.args);
    EXPECT_FALSE(o.help);
    // Must be an ASSERT: it leaves the test on a mismatch, so the block below never dereferences
    // an empty o.clock.
    ASSERT_EQ(o.clock.has_value(), c.clock.has_value());
    if (c.clock) {
      EXPECT_EQ(o.clock->hours, c.clock->hours);
      EXPECT_EQ(o.clock->minutes, c.clock->minutes);
      EXPECT_EQ(o.clock->seconds, c.clock->seconds);
      EXPECT_EQ(o.clock->hundredths, c.clock->hundredths);
    }
    EXPECT_EQ(o.keys, c.keys);
    EXPECT_EQ(o.png_path, c.png);
    EXPECT_EQ(o.indices_path, c.indices);
    EXPECT_EQ(o.scale, c.scale);
    EXPECT_EQ(o.aspect, c.aspect);
  }
}

// Parsing has to stop at the help option, because --bogus after it would otherwise throw. Neither
// --help nor --version needs an output to be named.
TEST(RenderOptionsTest, HelpWinsOverWhatFollows) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"-h"}, {"--png", "a", "--help", "--bogus"}}) {
    EXPECT_TRUE(parse(args).help);
  }
  EXPECT_NE(render_usage().find("--indices FILE"), std::string_view::npos);
  EXPECT_TRUE(parse({"--version", "--bogus"}).version);
}

TEST(RenderOptionsTest, TheKeyQueueHoldsAtMost256Keys) {
  // One item here and 255 from the loop make exactly 256, the largest list accepted.
  std::string list = "a";
  for (int i = 1; i < 256; ++i)
    list += ",a";
  EXPECT_EQ(parse({"--keys", list, "--png", "a"}).keys.size(), 256u);
  // The 257th item is a valid number pair, so only the count can be the reason for refusal.
  const std::string over = refusal({"--keys", list + ",0:59", "--png", "a"});
  EXPECT_NE(over.find("more than 256 keys"), std::string::npos) << over;
}

struct Bad {
  std::vector<std::string> args;
  std::string message;  // a part of the one-line error
};

// Gathers the cases with exact wording and those built from lists of bad values into one table,
// then checks each refusal for its fragment and for staying on one line.
TEST(RenderOptionsTest, RejectedArguments) {
  // Item positions count from 1. A value may start with one dash but not two, so --png followed by
  // --indices lacks its value. The bytes C1 A9 are overlong: they would decode to 1 * 64 + 41 =
  // 105, a plain 'i', and must not be read as that.
  const Bad cases[] = {
      {{}, "nothing to write"},
      {{"--clock", "12:00:00.00"}, "nothing to write"},
      {{"--frobnicate", "--png", "a"}, "unknown option '--frobnicate'"},
      {{"-p", "a"}, "unknown option '-p'"},
      {{"--", "--png", "a"}, "unknown option '--'"},
      {{"a.png"}, "unexpected argument 'a.png'"},
      {{"--png"}, "--png needs a value"},
      {{"--png", "--indices", "b"}, "--png needs a value"},
      {{"--png", ""}, "--png needs a file name"},
      {{"--indices="}, "--indices needs a file name"},
      {{"--png", "a", "--png", "b"}, "--png given more than once"},
      {{"--png", "a", "--keys", "x", "--keys=y"}, "--keys given more than once"},
      {{"--png", "a", "--aspect", "--aspect"}, "--aspect given more than once"},
      {{"--png", "a", "--aspect=yes"}, "--aspect takes no value"},
      {{"--help=1"}, "--help takes no value"},
      {{"--png", "a", "--indices", "a"}, "name the same file"},
      {{"--indices", "a", "--scale", "2"}, "apply only to --png"},
      {{"--indices", "a", "--aspect"}, "apply only to --png"},
      // Quoted arguments keep the message on one line.
      {{"--bogus\nsecond line"}, "unknown option '--bogus\\nsecond line'"},
      {{"--png", "a", "--keys", "a\tb\x01"}, "bad item 1 of 'a\\tb\\x01': 'a\\tb\\x01'"},
      // The whole list and the position of the item that is wrong.
      {{"--png", "a", "--keys", "x,x,"}, "empty item 3 of 'x,x,'"},
      {{"--png", "a", "--keys", "x,,y"}, "empty item 2 of 'x,,y'"},
      {{"--png", "a", "--keys", "x,1:999"}, "bad item 2 of 'x,1:999': '1:999'"},
      // UTF-8 without a glyph in the page, malformed or overlong, or two characters.
      {{"--png", "a", "--keys", "\xE2\x82\xAC"}, "bad item 1"},
      {{"--png", "a", "--keys", "\xC3\x28"}, "bad item 1"},
      {{"--png", "a", "--keys", "\xC1\xA9"}, "bad item 1"},
      {{"--png", "a", "--keys", "\xC3\xA9\xC3\xA9"}, "bad item 1"},
      {{"--png", "a", "--keys", "\xE2\x98\xBA"}, "bad item 1"},
      {{"--png", "-", "--indices", "-"}, "only one of --png and --indices"},
      {{"--version=1"}, "--version takes no value"},
  };
  // Hours 24, minutes 60 and seconds 60 are each one past the largest allowed value; the other
  // strings break the fixed two-digit layout or its separators.
  const std::string clocks[] = {
      "12:00:00",     "12:00:00.0",  "1:00:00.00",   "24:00:00.00", "12:60:00.00",
      "12:00:60.00",  "12-00-00.00", "12:00:00.00x", "12:0a:00.00", "",
      " 12:00:00.00", "12:00:00,00"};
  // Both halves of a pair end at 255, so 256 is refused on either side, as is 0x100, which is 256
  // in hexadecimal. A prefix without digits, a sign or a leading space is refused too.
  const std::string key_lists[] = {"ab",      "1:",    ":1",   "256:0", "0:256", "0x:1",
                                   "0x100:0", "1:2:3", "a,,b", "a,",    ",",     ":",
                                   "-1:0",    "+1:0",  " 1:0", "0xg:0", "1e1:0", "0x:0x"};
  // 0 and 17 lie just outside the range, whose ends 1 and 16 are in the accepted table.
  const std::string scales[] = {"0", "17", "1.5", "x", "+2", "-1", "100", " 2"};

  std::vector<Bad> all(std::begin(cases), std::end(cases));
  // For these generated rows only the option's name is required in the message, so the rest of the
  // wording may differ from value to value.
  for (const std::string& clock : clocks)
    all.push_back({{"--png", "a", "--clock", clock}, "--clock"});
  for (const std::string& keys : key_lists)
    all.push_back({{"--png", "a", "--keys", keys}, "--keys"});
  for (const std::string& scale : scales)
    all.push_back({{"--png", "a", "--scale", scale}, "--scale"});
  all.push_back({{"--png", "a", "--scale", ""}, "--scale"});

  for (const Bad& c : all) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const std::string reason = refusal(c.args);
    EXPECT_NE(reason.find(c.message), std::string::npos) << reason;
    EXPECT_EQ(reason.find('\n'), std::string::npos) << "one line";
  }
}

}  // namespace
}  // namespace rdot
