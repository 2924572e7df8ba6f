/*
 * Runs argument lists through parse_make_options and checks three things: the fields that come
 * back, the message when a list is refused, and the text that picture_arguments records for a
 * picture. The recorded text goes through split_picture_arguments and, in one test, through the
 * parser again, so writer, splitter and parser have to agree on option names, quoting and number
 * forms. An option that may not stand beside another must therefore not be recorded beside it
 * either. The tests create no files; names such as map.png are only words to parse.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/error.h"
#include "command_edge.h"
#include "make_options.h"

namespace rdot {
namespace {

// The views in args point at string literals in every call here, so they stay valid after the
// vector itself is gone.
MakeOptions parse(std::vector<std::string_view> args) {
  return parse_make_options(args);
}

// Why the arguments are refused, as rdot_stereogram prints it; "(accepted)" when they are not.
std::string refusal(std::vector<std::string_view> args) {
  // Only Error counts as a refusal. An exception of another type leaves this function and fails
  // the test.
  try {
    parse_make_options(args);
  } catch (const Error& error) {
    // Control characters in an argument quoted by the message come out as hex escapes, which the
    // last case of the table below depends on.
    return printable(error.what(), Escapes::hex);
  }
  // No reason in the table is part of this text, so a list that is wrongly accepted fails its case
  // and shows "(accepted)" as the cause.
  return "(accepted)";
}

// A minimal list shows the defaults, then a long one sets many options at once to values that
// differ from those defaults. Options that can't stand beside these, such as --pattern beside
// --colours, have their cases in the later tests.
TEST(MakeOptions, DefaultsAndEveryOption) {
  const MakeOptions plain = parse({"map.png", "-o", "out.png"});
  EXPECT_EQ(*plain.depth_path, "map.png");
  EXPECT_EQ(plain.dpi, 100);
  EXPECT_EQ(plain.eye_separation_inches, 2.5);
  EXPECT_EQ(plain.guides, GuideOption::top);
  EXPECT_TRUE(plain.hidden_surface);
  // The seed is optional and stays empty when none is given; picture_arguments takes the seed to
  // record as its own argument.
  EXPECT_FALSE(plain.seed);

  // The size is joined to its option by "=", while the other values are words of their own.
  // --format pam is needed here because output to "-" has no extension to tell the format, and
  // --maxval is refused unless the output is PAM or PPM. The "--" ends the options, so "-map" is
  // taken as the depth map and not as an unknown option.
  const MakeOptions all = parse({"--size=640x480",
                                 "--dpi",
                                 "72",
                                 "--eye-separation",
                                 "64mm",
                                 "--depth",
                                 "0.5",
                                 "--cross-eyed",
                                 "--seed",
                                 "18446744073709551615",
                                 "--colours",
                                 "7",
                                 "--guides",
                                 "bottom",
                                 "--no-hidden-surface",
                                 "--threads",
                                 "3",
                                 "--invert",
                                 "--oversample",
                                 "4",
                                 "--smoothing",
                                 "2",
                                 "--tileable",
                                 "--x-begin",
                                 "12",
                                 "--verbose",
                                 "--format",
                                 "pam",
                                 "--maxval",
                                 "1023",
                                 "-o",
                                 "-",
                                 "--",
                                 "-map"});
  const MakeOptions& o = all;
  EXPECT_EQ(*o.width, 640);
  EXPECT_EQ(*o.height, 480);
  EXPECT_EQ(o.dpi, 72);
  // Millimetres are stored as inches: 64 / 25.4 is about 2.5197. The tolerance allows for rounding
  // in the conversion.
  EXPECT_NEAR(o.eye_separation_inches, 64 / 25.4, 1e-12);
  EXPECT_EQ(o.depth_fraction, 0.5);
  EXPECT_TRUE(o.cross_eyed && o.invert && o.tileable && o.verbose && !o.hidden_surface);
  // This is 2^64 - 1, the largest seed; the table below has 2^64 refused.
  EXPECT_EQ(*o.seed, 18446744073709551615ull);
  // A number given to --colours sets two fields: the kind becomes count, and the number itself
  // goes to colour_count.
  EXPECT_EQ(o.colours, DotColours::count);
  EXPECT_EQ(o.colour_count, 7);
  EXPECT_EQ(o.guides, GuideOption::bottom);
  EXPECT_EQ(o.threads, 3);
  EXPECT_EQ(o.oversample, 4);
  EXPECT_EQ(o.smoothing, 2);
  EXPECT_EQ(o.x_begin, 12);
  EXPECT_EQ(o.max_value, 1023);
  // A column number and the word "centre" are two forms of --x-begin, and this flag is set by the
  // word alone.
  EXPECT_FALSE(o.x_begin_centre);
  EXPECT_EQ(o.format, OutputFormat::pam);
  EXPECT_EQ(o.output_path, "-");
  EXPECT_EQ(*o.depth_path, "-map");

  // There is no -o here, which would otherwise be refused as "no output"; --help lifts that
  // demand.
  const MakeOptions help = parse({"--help", "nonsense"});
  EXPECT_TRUE(help.help);
}

TEST(MakeOptions, RefusedWithAReason) {
  // The reason is a fragment that the message must contain, so the wording around it may change
  // freely.
  struct Case {
    std::vector<std::string_view> args;
    const char* reason;
  };
  // Many values lie just outside a limit: 67108865 is 2^26 + 1, the seed 18446744073709551616 is
  // 2^64, and 17, 101 and 65536 are one past the ranges of --oversample, --quality and --maxval.
  // 100000x100000 makes 10^10 pixels, over the 2^32 allowed. The rest of a list should be valid,
  // so that the fault meant is the one reported: --quality 50 is in range and fails for the .gif,
  // while --quality 101 goes with an .mp4 and fails for its range.
  const Case cases[] = {
      {{"-o", "x.png"}, "no depth map"},
      {{"a.png"}, "no output"},
      {{"a.png", "-", "-o", "x.png"}, "standard input can only be the one DEPTH"},
      {{"a.png", "b.png", "--text", "W", "-o", "x.png"}, "more than one depth map"},
      {{"a.png", "--frames", "f", "-o", "x.png"}, "--frames and -o contradict"},
      {{"a.png", "--fps", "0", "-o", "x.gif"}, "frames a second"},
      {{"a.png", "--quality", "50", "-o", "x.gif"}, "video output only"},
      {{"a.png", "--quality", "101", "-o", "x.mp4"}, "0 to 100"},
      {{"a.png", "--coherence", "some", "-o", "x.gif"}, "dots or none"},
      {{"a.png", "--text", "HI", "-o", "x.png"}, "more than one depth map"},
      {{"--text", "HI", "--builtin", "-o", "x.png"}, "more than one depth map"},
      {{"--builtin", "--pattern", "p.png", "--colours", "bw", "-o", "x.png"}, "contradict"},
      {{"--builtin", "--scale-pattern", "-o", "x.png"}, "needs --pattern"},
      {{"--builtin", "--mask", "--colours", "bw", "-o", "x.png"}, "--mask"},
      {{"-", "--pattern", "-", "-o", "x.png"}, "standard input"},
      {{"--builtin", "-o", "x.jpg"}, ".png, .pam, .ppm, .gif, .webp"},
      {{"--builtin", "-o", "x.png", "--size", "0x0"}, "--size '0x0'"},
      {{"--builtin", "-o", "x.png", "--size", "100000x100000"}, "more than 4294967296 pixels"},
      {{"--builtin", "-o", "x.png", "--size", "67108865x1"}, "a side over 67108864 pixels"},
      {{"--builtin", "-o", "x.png", "--size", "12x"}, "WIDTHxHEIGHT"},
      {{"--builtin", "-o", "x.png", "--dpi", "0"}, "--dpi '0'"},
      {{"--builtin", "-o", "x.png", "--dpi", "nan"}, "--dpi 'nan'"},
      {{"--builtin", "-o", "x.png", "--eye-separation", "3ft"}, "2.5in or 64mm"},
      {{"--builtin", "-o", "x.png", "--depth", "1.5"}, "fraction"},
      {{"--builtin", "-o", "x.png", "--depth", "0"}, "fraction"},
      {{"--builtin", "-o", "x.png", "--seed", "-1"}, "whole number"},
      {{"--builtin", "-o", "x.png", "--seed", "18446744073709551616"}, "whole number"},
      {{"--builtin", "-o", "x.png", "--colours", "1"}, "rdot, bw, grey"},
      {{"--builtin", "-o", "x.png", "--colours", "255"}, "rdot, bw, grey"},
      {{"--builtin", "-o", "x.png", "--guides", "left"}, "top, bottom or none"},
      {{"--builtin", "-o", "x.png", "--oversample", "17"}, "1 to 16"},
      {{"--builtin", "-o", "x.png", "--threads", "0"}, "1 to 1024"},
      {{"--builtin", "-o", "x.png", "--x-begin", "-1"}, "centre or a column"},
      {{"--builtin", "-o", "x.png", "--x-begin", "middle"}, "centre or a column"},
      {{"--builtin", "-o", "x.png", "--maxval", "15"}, "PAM and PPM output only"},
      {{"--builtin", "-o", "-", "--maxval", "15"}, "PAM and PPM output only"},
      {{"--builtin", "-o", "x.pam", "--format", "png", "--maxval", "15"}, "PAM and PPM"},
      {{"--builtin", "-o", "x.ppm", "--maxval", "0"}, "1 to 65535"},
      {{"--builtin", "-o", "x.ppm", "--maxval", "65536"}, "1 to 65535"},
      {{"--builtin", "-o", "x.png", "--pattern-shift", "1,2"}, "--pattern-shift needs --pattern"},
      {{"--builtin", "--pattern", "p.png", "--scale-pattern", "--magnify-pattern", "2", "-o",
        "x.png"},
       "contradict"},
      {{"--builtin", "--pattern", "p.png", "--magnify-pattern", "0", "-o", "x.png"}, "1 to 64"},
      {{"--builtin", "--pattern", "p.png", "--pattern-shift", "3", "-o", "x.png"}, "X,Y"},
      {{"--builtin", "--pattern", "p.png", "--pattern-shift", "3,", "-o", "x.png"}, "X,Y"},
      {{"--builtin", "--pattern", "p.png", "--pattern-shift", "1,70000", "-o", "x.png"}, "X,Y"},
      {{"--builtin", "--planes", "20,20", "-o", "x.png"}, "0 <= NEAR < FAR"},
      {{"--builtin", "--planes", "-1,20", "-o", "x.png"}, "0 <= NEAR < FAR"},
      {{"--builtin", "--planes", "20", "-o", "x.png"}, "NEAR,FAR"},
      {{"--builtin", "--planes", "0,1", "-o", "x.png"}, "2 <= FAR"},
      {{"--builtin", "--planes", "1,9000", "-o", "x.png"}, "FAR <= 8192"},
      {{"--builtin", "--planes", "10,20", "--depth", "0.2", "-o", "x.png"},
       "--planes and --depth contradict"},
      {{"--builtin", "--eye-separation", "2in", "--planes", "10,20", "-o", "x.png"},
       "--planes and --eye-separation contradict"},
      {{"--builtin", "--guide-size", "0", "-o", "x.png"}, "1 to 1024"},
      {{"--builtin", "--guide-size", "9", "--guides", "none", "-o", "x.png"},
       "--guide-size needs guides"},
      {{"--builtin", "--guide-size", "9", "--mask", "-o", "x.png"}, "--guide-size needs guides"},
      {{"--builtin", "--y-fill-shift", "6", "-o", "x.png"}, "--y-fill-shift needs --pattern"},
      {{"--builtin", "--pattern", "p.png", "--y-fill-shift", "6.5", "-o", "x.png"},
       "a whole number of pixels"},
      {{"--builtin", "--background", "#ffffff", "-o", "x.png"}, "--background needs --texture"},
      {{"--builtin", "--texture", "t.png", "--pattern", "p.png", "-o", "x.png"},
       "--texture and --pattern contradict"},
      {{"--builtin", "--texture", "t.png", "--colours", "bw", "-o", "x.png"},
       "--texture and --colours contradict"},
      {{"--builtin", "--texture", "t.png", "--mask", "-o", "x.png"},
       "--texture and --mask contradict"},
      {{"--builtin", "--texture", "t.png", "--magnify-pattern", "2", "-o", "x.png"},
       "--texture and --magnify-pattern contradict"},
      {{"-", "--texture", "-", "-o", "x.png"}, "standard input"},
      {{"--builtin", "--texture", "t.png", "--background", "#fffff", "-o", "x.png"}, "#rrggbb"},
      {{"--builtin", "--texture", "t.png", "--background", "#ffffgg", "-o", "x.png"}, "#rrggbb"},
      {{"--builtin", "--texture", "t.png", "--background", "1,2", "-o", "x.png"}, "r,g,b"},
      {{"--builtin", "--texture", "t.png", "--background", "1,2,256", "-o", "x.png"}, "r,g,b"},
      {{"--builtin", "--texture", "t.png", "--background", "1,2,3,4", "-o", "x.png"}, "r,g,b"},
      {{"--builtin", "--texture", "", "-o", "x.png"}, "--texture needs a file name"},
      {{"--text", "", "-o", "x.png"}, "1 to 64 characters"},
      {{"--text", "caf\xC3\xA9", "-o", "x.png"}, "printable ASCII"},
      {{"--builtin", "--builtin", "-o", "x.png"}, "more than once"},
      {{"--builtin", "-o", "x.png", "--output", "y.png"}, "-o given more than once"},
      {{"--builtin", "-o", "x.png", "--wat"}, "unknown option '--wat'"},
      {{"--builtin", "-o", "x.png", "--tileable=yes"}, "takes no value"},
      {{"--builtin", "-o"}, "-o needs a value"},
      {{"--builtin", "-o", "x.png", "--seed", "1\n2"}, "\\x0A"},
  };
  for (const Case& c : cases) {
    const std::string reason = refusal(c.args);
    EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    // A refusal has to stay on one line even when the argument it quotes holds a newline, as the
    // seed "1\n2" does; that newline must appear as the four characters \x0A.
    EXPECT_EQ(reason.find('\n'), std::string::npos) << reason;
  }
}

// The recorded arguments parse back into the same picture options.
TEST(MakeOptions, RecordedArgumentsMakeThePictureAgain) {
  // No seed is given, so the 42 found after the round trip can only come from the one handed to
  // picture_arguments.
  const MakeOptions first =
      parse({"--text",    "Hi there", "--size", "300x200",      "--eye-separation",
             "64mm",      "--depth",  "0.1",    "--cross-eyed", "--colours",
             "grey",      "--guides", "none",   "--oversample", "3",
             "--x-begin", "centre",   "-o",     "x.png",        "--threads",
             "5",         "--verbose"});
  const std::string recorded = picture_arguments(first, 42);
  // Threads and verbosity don't belong to the picture options, so they are left out of the record
  // although both were given.
  EXPECT_EQ(recorded.find("threads"), std::string::npos);
  EXPECT_EQ(recorded.find("verbose"), std::string::npos);
  const std::vector<std::string> words = split_picture_arguments(recorded);
  ASSERT_EQ(words[0], "make");
  // The first word names the command, which parse_make_options doesn't expect. These views point
  // into words, which must stay alive and unchanged while again is in use.
  std::vector<std::string_view> again(words.begin() + 1, words.end());
  // The record holds no output path. One has to be added, since a list without it is refused, and
  // a recorded -o would make this one a refused duplicate.
  again.push_back("-o");
  again.push_back("x.png");
  const MakeOptions second = parse_make_options(again);
  // Comparing the two texts covers every option that is recorded. An option missing from both
  // would go unnoticed, so some fields are also checked directly.
  EXPECT_EQ(picture_arguments(second, *second.seed), recorded);
  EXPECT_EQ(*second.seed, 42u);
  EXPECT_EQ(*second.text, "Hi there");
  EXPECT_TRUE(second.x_begin_centre);

  // And a pattern's shift and magnification.
  const MakeOptions patterned = parse({"--builtin", "--pattern", "p.png", "--pattern-shift",
                                       "-3,12", "--magnify-pattern", "4", "-o", "x.png"});
  // The value is X,Y: the first number goes to pattern_right and the second to pattern_down, and
  // either may carry a sign as -3 does.
  EXPECT_EQ(patterned.pattern_right, -3);
  EXPECT_EQ(patterned.pattern_down, 12);
  EXPECT_EQ(patterned.magnify_pattern, 4);
  const std::string pattern_recorded = picture_arguments(patterned, 7);
  EXPECT_NE(pattern_recorded.find(" --pattern-shift -3,12"), std::string::npos) << pattern_recorded;
  EXPECT_NE(pattern_recorded.find(" --magnify-pattern 4"), std::string::npos) << pattern_recorded;
  // The planes and the guides' size.
  const MakeOptions planes =
      parse({"--builtin", "--planes", "30,45", "--guide-size", "9", "-o", "x.png"});
  const std::string planes_recorded = picture_arguments(planes, 7);
  EXPECT_NE(planes_recorded.find(" --planes 30,45"), std::string::npos) << planes_recorded;
  // --planes and --eye-separation contradict, so recording even the default separation here would
  // give a text that the parser refuses.
  EXPECT_EQ(planes_recorded.find("--eye-separation"), std::string::npos) << planes_recorded;
  EXPECT_NE(planes_recorded.find(" --guide-size 9"), std::string::npos) << planes_recorded;
  // Refills' shift, and a texture with its background (#rrggbb recorded as r,g,b).
  const MakeOptions refilled =
      parse({"--builtin", "--pattern", "p.png", "--y-fill-shift", "-6", "-o", "x.png"});
  EXPECT_EQ(refilled.fill_shift, -6);
  EXPECT_NE(picture_arguments(refilled, 7).find(" --y-fill-shift -6"), std::string::npos);
  // Both spellings give one packed number with red in the highest byte: FF is 255, 80 is 128 and
  // 01 is 1, hence 0xFF8001.
  for (const char* colour : {"#FF8001", "255,128,1"}) {
    const MakeOptions textured =
        parse({"--builtin", "--texture", "my t.png", "--background", colour, "-o", "x.png"});
    EXPECT_EQ(*textured.background, 0xFF8001u) << colour;
    const std::string texture_recorded = picture_arguments(textured, 7);
    // The space in the file name makes the quotes necessary; without them it would split into two
    // words.
    EXPECT_NE(texture_recorded.find(" --texture 'my t.png' --background 255,128,1"),
              std::string::npos)
        << texture_recorded;
    // --colours contradicts --texture, so its default must stay out of the record.
    EXPECT_EQ(texture_recorded.find("--colours"), std::string::npos) << texture_recorded;
  }
  // Random dots are magnified too.
  const MakeOptions big_dots = parse({"--builtin", "--magnify-pattern", "3", "-o", "x.png"});
  // Unlike --scale-pattern and --pattern-shift, this option is accepted without --pattern.
  EXPECT_EQ(big_dots.magnify_pattern, 3);
}

// The words hold the characters that quoting has to deal with: a lone apostrophe, a pair of them
// around a word, a space and a backslash.
TEST(MakeOptions, RecordedWordsKeepQuotesSpacesAndBackslashes) {
  const MakeOptions first =
      parse({"--text", "it's", "--pattern", "my 'dots'\\.png", "-o", "x.png"});
  const std::string recorded = picture_arguments(first, 9);
  const std::vector<std::string> words = split_picture_arguments(recorded);
  // Gives the word that follows an option, or "(missing)" when the option is absent or comes last,
  // so the end of words is never dereferenced. A value broken up by bad quoting would show only
  // its first piece here and fail the comparison.
  const auto after = [&](std::string_view option) {
    const auto at = std::find(words.begin(), words.end(), option);
    return at == words.end() || at + 1 == words.end() ? std::string("(missing)") : *(at + 1);
  };
  EXPECT_EQ(after("--text"), "it's") << recorded;
  EXPECT_EQ(after("--pattern"), "my 'dots'\\.png") << recorded;
}

}  // namespace
}  // namespace rdot
