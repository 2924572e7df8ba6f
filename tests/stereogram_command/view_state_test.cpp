/*
 * Tests the view's state with no window: typed and named keys go through apply_input, which
 * changes a ViewState in place and returns the effect the window must carry out. From such a state
 * view_make_options builds make's options, picture_arguments writes them as one command line, and
 * the tests split and parse that line to see that the settings survive. The rest checks the window
 * title, the view's own command line and its usage text. Doubles are compared exactly throughout,
 * since the recorded text has to give back the same value.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "error_of.h"
#include "view_state.h"

namespace rdot {
namespace {

// A key press that produced characters. Setting repeat marks it as auto-repeat from a held key,
// which the table expects to work for + and Space but to do nothing for s and c.
ViewInput text(const char* typed, bool repeat = false) {
  ViewInput input;
  input.text = typed;
  input.repeat = repeat;
  return input;
}

// A press identified by its key instead of by characters, so text stays at its default.
ViewInput named(NamedKey key, bool repeat = false) {
  ViewInput input;
  input.key = key;
  input.repeat = repeat;
  return input;
}

// The path is set but use_pattern is not, so the t case still has something to switch on.
ViewState with_pattern() {
  ViewState state;
  state.pattern_path = "dots.png";
  return state;
}

// Every key of the window: what it does to a fresh state, and what the window must do.
TEST(ViewState, KeyTable) {
  // One row of the table: the input is applied to a copy of start, then both the returned effect
  // and the resulting state are checked.
  struct Case {
    const char* name;
    ViewInput input;
    ViewState start;
    ViewEffect effect;
    std::function<bool(const ViewState&)> changed;  // true when the state shows the key's work
  };
  const ViewState fresh;
  // True when the listed settings still equal a fresh state's. The notice is left out on purpose:
  // pressing t without a pattern must change none of these settings and yet leave a notice.
  const auto same = [](const ViewState& s) {
    const ViewState f;
    return s.cross_eyed == f.cross_eyed && s.depth_fraction == f.depth_fraction &&
           s.eye_separation_inches == f.eye_separation_inches && s.colours == f.colours &&
           s.guides == f.guides && s.seed == f.seed && !s.help && !s.show_depth && !s.anaglyph &&
           !s.use_pattern;
  };
  // The step keys move to the next grid value instead of adding a fixed amount: the depth starts
  // at 1/3, so + gives 0.35 and - gives 0.3, not 0.383 and 0.283. Eye separation goes from 2.5 to
  // 2.4 or 2.6, and dpi must stay at 100 meanwhile.
  const std::vector<Case> cases = {
      {"c", text("c"), fresh, ViewEffect::remake, [](auto& s) { return s.cross_eyed; }},
      {"+", text("+"), fresh, ViewEffect::remake, [](auto& s) { return s.depth_fraction == 0.35; }},
      {"= is + unshifted", text("="), fresh, ViewEffect::remake,
       [](auto& s) { return s.depth_fraction == 0.35; }},
      {"-", text("-"), fresh, ViewEffect::remake, [](auto& s) { return s.depth_fraction == 0.3; }},
      {"[", text("["), fresh, ViewEffect::remake,
       [](auto& s) { return s.eye_separation_inches == 2.4 && s.dpi == 100; }},
      {"]", text("]"), fresh, ViewEffect::remake,
       [](auto& s) { return s.eye_separation_inches == 2.6 && s.dpi == 100; }},
      {"p", text("p"), fresh, ViewEffect::remake,
       [](auto& s) { return s.colours == ColourSet::black_and_white; }},
      {"p leaves the pattern", text("p"),
       [] {
         ViewState s = with_pattern();
         // The pattern has to be in use at the start, or the check that p turns it off would pass
         // without p doing anything.
         s.use_pattern = true;
         return s;
       }(),
       ViewEffect::remake, [](auto& s) { return !s.use_pattern; }},
      {"t with a pattern", text("t"), with_pattern(), ViewEffect::remake,
       [](auto& s) { return s.use_pattern; }},
      {"t without one", text("t"), fresh, ViewEffect::reshow,
       [&](auto& s) { return same(s) && !s.notice.empty(); }},
      {"g", text("g"), fresh, ViewEffect::remake,
       [](auto& s) { return s.guides == GuideOption::bottom; }},
      {"r", text("r"), fresh, ViewEffect::remake, [](auto& s) { return s.show_depth; }},
      {"a", text("a"), fresh, ViewEffect::remake, [](auto& s) { return s.anaglyph; }},
      {"r after a", text("r"),
       [] {
         ViewState s;
         // Starting in anaglyph shows that the two depth views exclude each other: r must turn one
         // on and the other off.
         s.anaglyph = true;
         return s;
       }(),
       ViewEffect::remake, [](auto& s) { return s.show_depth && !s.anaglyph; }},
      {"Space", text(" "), fresh, ViewEffect::remake,
       [](auto& s) { return s.seed == next_seed(0) && s.seed != 0; }},
      {"h", text("h"), fresh, ViewEffect::reshow, [](auto& s) { return s.help; }},
      {"F1", named(NamedKey::f1), fresh, ViewEffect::reshow, [](auto& s) { return s.help; }},
      {"s", text("s"), fresh, ViewEffect::save, same},
      {"F11", named(NamedKey::f11), fresh, ViewEffect::full_screen, same},
      {"Alt+Enter", named(NamedKey::alt_return), fresh, ViewEffect::full_screen, same},
      {"q", text("q"), fresh, ViewEffect::quit, same},
      {"Escape", named(NamedKey::escape), fresh, ViewEffect::quit, same},
      {"another letter", text("x"), fresh, ViewEffect::nothing, same},
      {"two characters", text("cc"), fresh, ViewEffect::nothing, same},
      {"held +", text("+", true), fresh, ViewEffect::remake,
       [](auto& s) { return s.depth_fraction == 0.35; }},
      {"held Space", text(" ", true), fresh, ViewEffect::remake,
       [](auto& s) { return s.seed != 0; }},
      {"held s", text("s", true), fresh, ViewEffect::nothing, same},
      {"held c", text("c", true), fresh, ViewEffect::nothing, same},
      {"held F11", named(NamedKey::f11, true), fresh, ViewEffect::nothing, same},
  };
  for (const Case& c : cases) {
    ViewState state = c.start;
    EXPECT_EQ(apply_input(state, c.input), c.effect) << c.name;
    EXPECT_TRUE(c.changed(state)) << c.name;
  }
}

// The loops press more often than the range needs, so the surplus presses test the limits. From
// 1/3 the depth reaches 1.0 after 14 presses of +, and from there 0.05 after 19 of -. At 0.1 a
// press, eye separation needs 35 steps from 2.5 up to 6.0 and 55 down to 0.5.
TEST(ViewState, StepsStayOnTheirGridAndInRange) {
  ViewState state;
  for (int i = 0; i < 30; ++i)
    apply_input(state, text("+"));
  EXPECT_EQ(state.depth_fraction, 1.0);
  for (int i = 0; i < 30; ++i)
    apply_input(state, text("-"));
  EXPECT_EQ(state.depth_fraction, 0.05);
  // Presses made at the limit are not stored up: a single + leaves the bottom at once.
  apply_input(state, text("+"));
  EXPECT_EQ(state.depth_fraction, 0.1);
  for (int i = 0; i < 80; ++i)
    apply_input(state, text("]"));
  EXPECT_EQ(state.eye_separation_inches, 6.0);
  for (int i = 0; i < 80; ++i)
    apply_input(state, text("["));
  EXPECT_EQ(state.eye_separation_inches, 0.5);
  // Up and down again comes back to the same double, so the recorded value stays short.
  ViewState back;
  // Three steps up to 2.8 and three down. Adding and subtracting 0.1, which has no exact binary
  // form, could end a last digit away from 2.5 and be recorded with a long tail of digits.
  back.eye_separation_inches = 2.5;
  for (const char* key : {"]", "]", "]", "[", "[", "["})
    apply_input(back, text(key));
  EXPECT_EQ(back.eye_separation_inches, 2.5);
  // The cycles come round.
  ViewState cycles;
  for (int i = 0; i < 4; ++i)
    apply_input(cycles, text("p"));
  EXPECT_EQ(cycles.colours, ColourSet::program);
  for (int i = 0; i < 3; ++i)
    apply_input(cycles, text("g"));
  EXPECT_EQ(cycles.guides, GuideOption::top);
}

// What a save records is a make command line that parses back to the same picture settings.
TEST(ViewState, RecordedArgumentsParseBack) {
  // The first state keeps its defaults and so covers the built-in map, for which there is no depth
  // path.
  std::vector<ViewState> states(5);
  states[1].cross_eyed = true;
  states[1].depth_fraction = 0.35;
  // The space in the name checks that writing and splitting the line agree on how to keep it one
  // word.
  states[1].depth_path = "my map.png";
  states[2].colours = ColourSet::eight_colours;
  states[2].guides = GuideOption::none;
  states[2].depth_path = "-dash.pgm";
  states[3] = with_pattern();
  states[3].use_pattern = true;
  states[3].scale_pattern = true;
  states[4].colours = ColourSet::grey;
  states[4].eye_separation_inches = 1.7;
  // The largest 64-bit unsigned value, which a detour through a signed integer or a double would
  // not preserve.
  states[4].seed = 18446744073709551615u;
  for (const ViewState& state : states) {
    const MakeOptions options = view_make_options(state, 640, 360);
    const std::string line = picture_arguments(options, *options.seed);
    std::vector<std::string> words = split_picture_arguments(line);
    ASSERT_EQ(words.front(), "make");
    // -o first: a depth file that looks like an option comes after "--".
    words[0] = "out.png";
    words.insert(words.begin(), "-o");
    // These views point into the strings of words, so words must not be changed once they are
    // made.
    const std::vector<std::string_view> views(words.begin(), words.end());
    SCOPED_TRACE(line);
    const MakeOptions back = parse_make_options(views);
    EXPECT_EQ(back.depth_path, options.depth_path) << line;
    EXPECT_EQ(back.builtin, !state.depth_path) << line;
    EXPECT_EQ(back.width, 640);
    EXPECT_EQ(back.height, 360);
    EXPECT_EQ(back.seed, state.seed);
    EXPECT_EQ(back.cross_eyed, state.cross_eyed);
    EXPECT_EQ(back.depth_fraction, state.depth_fraction);
    EXPECT_EQ(back.eye_separation_inches, state.eye_separation_inches);
    EXPECT_EQ(back.guides, state.guides);
    EXPECT_EQ(back.colours, options.colours);
    EXPECT_EQ(back.colour_count, options.colour_count);
    EXPECT_EQ(back.pattern_path, options.pattern_path);
    EXPECT_EQ(back.scale_pattern, options.scale_pattern);
  }
}

TEST(ViewState, CrossEyedAndDepthChangeTheRecord) {
  ViewState state;
  // Captures state by reference, so each call records the settings as they are then. The size and
  // seed are fixed, leaving the key presses as the only difference between the two records.
  const auto record = [&] { return picture_arguments(view_make_options(state, 800, 500), 1); };
  const std::string before = record();
  EXPECT_EQ(before.find("--cross-eyed"), std::string::npos);
  // The default is written with enough digits to parse back to the same double, unlike the title,
  // which shows 0.33.
  EXPECT_NE(before.find("--depth 0.3333333333333333"), std::string::npos) << before;
  apply_input(state, text("c"));
  apply_input(state, text("+"));
  const std::string after = record();
  EXPECT_NE(after.find("--cross-eyed"), std::string::npos) << after;
  // The space after 0.35 matters: without it, a value such as 0.35000000000000003 would match too.
  EXPECT_NE(after.find("--depth 0.35 "), std::string::npos) << after;
}

TEST(ViewState, TitleNamesFileAndSettings) {
  ViewState state;
  state.depth_path = "maps/cube.png";
  state.cross_eyed = true;
  state.seed = 42;
  const std::string title = view_title(state, 1920, 1080);
  for (const char* part : {"maps/cube.png", "1920x1080", "cross-eyed", "depth 0.33", "2.50 in",
                           "rdot colours", "guides top", "seed 42"})
    EXPECT_NE(title.find(part), std::string::npos) << part << " in " << title;
  ViewState dropped;
  open_file(dropped, "other.pgm");
  EXPECT_EQ(dropped.depth_path, "other.pgm");
  EXPECT_NE(view_title(dropped, 10, 10).find("other.pgm"), std::string::npos);
}

TEST(ViewOptions, ParsesAndRefuses) {
  const auto parse = [](std::vector<std::string_view> args) { return parse_view_options(args); };
  const ViewOptions none = parse({});
  EXPECT_FALSE(none.state.depth_path);
  EXPECT_FALSE(none.seed_given);

  // Covers both ways of giving a value, after = and as the next word. Naming a pattern also puts
  // it in use, and after "--" a word with a leading dash is taken as the depth file.
  const ViewOptions all = parse({"--pattern=p.png", "--scale-pattern", "--cross-eyed", "--seed",
                                 "7", "--size", "640x400", "--", "-map.png"});
  EXPECT_EQ(all.state.pattern_path, "p.png");
  EXPECT_TRUE(all.state.use_pattern);
  EXPECT_TRUE(all.state.scale_pattern);
  EXPECT_TRUE(all.state.cross_eyed);
  EXPECT_EQ(all.state.seed, 7u);
  EXPECT_TRUE(all.seed_given);
  EXPECT_EQ(all.width, 640);
  EXPECT_EQ(all.height, 400);
  EXPECT_EQ(all.state.depth_path, "-map.png");
  EXPECT_TRUE(parse({"--help"}).help);

  // Each list breaks one rule: two depth files, a zero width, a missing height, too large a width,
  // a negative seed, a missing value, an empty value, an option the view does not take, a value
  // given to a flag, and an option given twice.
  for (const std::vector<std::string_view>& bad :
       std::vector<std::vector<std::string_view>>{{"a.png", "b.png"},
                                                  {"--size", "0x10"},
                                                  {"--size", "640"},
                                                  {"--size", "9000x10"},
                                                  {"--seed", "-1"},
                                                  {"--seed"},
                                                  {"--pattern="},
                                                  {"--depth", "0.5"},
                                                  {"--cross-eyed=yes"},
                                                  {"--seed", "1", "--seed", "2"}}) {
    // An empty optional means parse accepted the arguments, so the assertion stops there before
    // the message is read.
    const std::optional<std::string> error = error_of([&] { parse(bad); });
    ASSERT_TRUE(error) << bad.front();
    EXPECT_FALSE(error->empty());
    EXPECT_EQ(error->find('\n'), std::string::npos);
  }
}

// The usage lists every key of the table, as the help overlay does.
TEST(ViewOptions, UsageListsTheKeys) {
  // The space after a single letter keeps it from matching at the start or in the middle of a
  // word.
  const std::string usage = view_usage();
  for (const char* key : {"c ", "+ -", "[ ]", "p ", "t ", "g ", "r ", "a ", "Space", "s ", "F11",
                          "Alt+Enter", "h F1", "Esc q", "--pattern", "--seed", "--size"})
    EXPECT_NE(usage.find(key), std::string::npos) << key;
  EXPECT_FALSE(key_help_lines().empty());
}

}  // namespace
}  // namespace rdot
