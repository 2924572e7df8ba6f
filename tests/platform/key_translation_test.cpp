// SDL key events -> PC key pairs -> poll_key's key strings, as one table of typed key sequences.
#include "platform/key_translation.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "display/graphics_screen.h"
#include "display/text_and_keyboard.h"
#include "platform/headless_host.h"

namespace rdot {
namespace {

// The modifier masks used in the tables below. Shift, Ctrl and Alt here are the left-hand keys;
// rows about the right-hand ones name KMOD_RALT or KMOD_RCTRL.
constexpr std::uint16_t none = KMOD_NONE;
constexpr std::uint16_t shift = KMOD_LSHIFT;
constexpr std::uint16_t ctrl = KMOD_LCTRL;
constexpr std::uint16_t alt = KMOD_LALT;
constexpr std::uint16_t num = KMOD_NUM;

// Starts from a zeroed event and fills in the scan code, the modifier state and the marks for
// press, repeat or release. keysym.sym stays 0, so the expected results have to follow from the
// physical key and mod alone, whatever the keyboard layout.
SDL_Event key_event(Uint32 type, SDL_Scancode key, std::uint16_t mod, bool repeat) {
  SDL_Event event{};
  event.type = type;
  event.key.type = type;
  event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
  event.key.repeat = repeat ? 1 : 0;
  event.key.keysym.scancode = key;
  event.key.keysym.mod = mod;
  return event;
}
SDL_Event down(SDL_Scancode key, std::uint16_t mod = none) {
  return key_event(SDL_KEYDOWN, key, mod, false);
}
// SDL reports a held key as further key-down events with repeat set and no key-up between them, so
// a held key is one down, some repeats and one up.
SDL_Event repeat(SDL_Scancode key, std::uint16_t mod = none) {
  return key_event(SDL_KEYDOWN, key, mod, true);
}
SDL_Event up(SDL_Scancode key, std::uint16_t mod = none) {
  return key_event(SDL_KEYUP, key, mod, false);
}
SDL_Event text(const char* utf8) {
  SDL_Event event{};
  event.type = SDL_TEXTINPUT;
  event.text.type = SDL_TEXTINPUT;
  // Copies at most one byte less than the array holds. As the event starts zeroed, the last byte
  // stays 0 and the text is terminated whatever its length.
  std::strncpy(event.text.text, utf8, sizeof event.text.text - 1);
  return event;
}

// One row checks two stages: events go through translate_key_event and must give pairs, then those
// pairs go through poll_key and must give strings. Keeping both results shows which stage went
// wrong. strings can be shorter than pairs, since one poll may pass over a dropped key and return
// the key behind it.
struct KeyCase {
  const char* name;
  std::vector<SDL_Event> events;
  // The pairs of all the row's events in the order they come, each a character code and a scan
  // code. With character 0 or 224 poll_key goes by the scan code, so {0, 0x48} and {224, 0x48}
  // both read as ext(0x48).
  std::vector<KeyPair> pairs;
  // poll_key's results, one per call, polling while the queue holds keys.
  std::vector<std::string> strings;
};

// An extended key's string: a zero byte, then the scan code. It is built from a list of characters
// because a plain C string would end at the zero and come out empty.
std::string ext(int scan) {
  return std::string{'\0', static_cast<char>(scan)};
}
// A string of one byte given by its code, for codes that are awkward to write as a literal.
// chr(130) holds the single byte 0x82, not the two bytes that UTF-8 uses for the same letter.
std::string chr(int code) {
  return std::string(1, static_cast<char>(code));
}

// What a typist does for one key: press it (with modifiers held), maybe get text, release it.
std::vector<SDL_Event> type(SDL_Scancode key, std::uint16_t mod = none,
                            const char* with_text = nullptr) {
  // The text must come between press and release: the press supplies the scan code that the text's
  // character is paired with. Without with_text the list is just press and release, as for keys
  // that bring no text.
  std::vector<SDL_Event> events{down(key, mod)};
  if (with_text != nullptr) events.push_back(text(with_text));
  events.push_back(up(key, mod));
  return events;
}

// A row gives the name, the events, the expected pairs and the expected strings. Take "text of
// several characters": the bytes 61 C2 BD are the letter a and U+00BD, so one event gives two
// pairs, {'a', 0} and {171, 0}, with scan code 0 because no key press came first, and two polls
// return them. An empty string in the last column is a poll that used up the queue but had no key
// to return; an empty list means that nothing was queued at all.
const std::vector<KeyCase>& key_cases() {
  // Built on the first call and kept, so the returned reference stays valid. The codes run in
  // series that help when adding rows: Ctrl+letter is the letter's place in the alphabet (C is 3,
  // Z is 26), and F1 to F10 follow each other within a state, so F10 is 0x3B + 9 = 0x44 and
  // Alt+F10 is 0x68 + 9 = 0x71. F11 and F12 lie outside those runs. Alt with the digit row also
  // counts on, from 0x78 for 1 to 0x81 for 0.
  static const std::vector<KeyCase> cases = {
      // Printable keys: the text event's character with the key's scan code.
      {"letter", type(SDL_SCANCODE_A, none, "a"), {{'a', 0x1E}}, {"a"}},
      {"shifted letter",
       {down(SDL_SCANCODE_LSHIFT, shift), down(SDL_SCANCODE_A, shift), text("A"),
        up(SDL_SCANCODE_A, shift), up(SDL_SCANCODE_LSHIFT)},
       {{'A', 0x1E}},
       {"A"}},
      {"space", type(SDL_SCANCODE_SPACE, none, " "), {{' ', 0x39}}, {" "}},
      {"shifted digit", type(SDL_SCANCODE_8, shift, "*"), {{'*', 0x09}}, {"*"}},
      {"text without a key press", {text("\xC3\xA9")}, {{130, 0}}, {chr(130)}},
      {"text of several characters", {text("a\xC2\xBD")}, {{'a', 0}, {171, 0}}, {"a", chr(171)}},
      {"character outside the code page", {text("\xE2\x82\xAC")}, {}, {}},
      {"alpha is code 224, which poll_key takes for an extended key",
       {text("\xCE\xB1")},
       {{224, 0}},
       {""}},
      {"held key repeats with its text",
       {down(SDL_SCANCODE_A), text("a"), repeat(SDL_SCANCODE_A), text("a"), up(SDL_SCANCODE_A)},
       {{'a', 0x1E}, {'a', 0x1E}},
       {"a", "a"}},
      {"text after a Ctrl combination is released is typed",
       {down(SDL_SCANCODE_LCTRL, ctrl), down(SDL_SCANCODE_B, ctrl), up(SDL_SCANCODE_B, ctrl),
        up(SDL_SCANCODE_LCTRL), text("\xC3\xA9")},
       {{2, 0x30}, {130, 0}},
       {chr(2), chr(130)}},
      {"text while Ctrl is held is no key",
       {down(SDL_SCANCODE_LCTRL, ctrl), text("x"), up(SDL_SCANCODE_LCTRL)},
       {},
       {}},

      // Keys with fixed characters.
      {"Enter", type(SDL_SCANCODE_RETURN), {{13, 0x1C}}, {"\r"}},
      {"Ctrl+Enter", type(SDL_SCANCODE_RETURN, ctrl), {{10, 0x1C}}, {"\n"}},
      {"Escape", type(SDL_SCANCODE_ESCAPE), {{27, 0x01}}, {"\x1b"}},
      {"Backspace", type(SDL_SCANCODE_BACKSPACE), {{8, 0x0E}}, {"\b"}},
      {"Ctrl+Backspace", type(SDL_SCANCODE_BACKSPACE, ctrl), {{127, 0x0E}}, {chr(127)}},
      {"Alt+Backspace is dropped", type(SDL_SCANCODE_BACKSPACE, alt), {{0, 0x0E}}, {""}},
      {"Tab", type(SDL_SCANCODE_TAB), {{9, 0x0F}}, {"\t"}},
      {"Shift+Tab", type(SDL_SCANCODE_TAB, shift), {{0, 0x0F}}, {ext(0x0F)}},
      {"Ctrl+Tab is dropped", type(SDL_SCANCODE_TAB, ctrl), {{0, 0x94}}, {""}},

      // Ctrl: control characters by position, no text.
      {"Ctrl+A", type(SDL_SCANCODE_A, ctrl), {{1, 0x1E}}, {chr(1)}},
      {"Ctrl+C", type(SDL_SCANCODE_C, ctrl), {{3, 0x2E}}, {chr(3)}},
      {"Ctrl+Z", type(SDL_SCANCODE_Z, ctrl), {{26, 0x2C}}, {chr(26)}},
      {"Ctrl+Shift+M", type(SDL_SCANCODE_M, ctrl | shift), {{13, 0x32}}, {"\r"}},
      {"Ctrl+minus drops its text", type(SDL_SCANCODE_MINUS, ctrl, "-"), {{31, 0x0C}}, {chr(31)}},
      {"Ctrl+2", type(SDL_SCANCODE_2, ctrl, "2"), {{0, 0x03}}, {ext(0x03)}},
      {"Ctrl+6", type(SDL_SCANCODE_6, ctrl), {{30, 0x07}}, {chr(30)}},
      {"Ctrl+[", type(SDL_SCANCODE_LEFTBRACKET, ctrl), {{27, 0x1A}}, {"\x1b"}},
      {"Ctrl+backslash", type(SDL_SCANCODE_BACKSLASH, ctrl), {{28, 0x2B}}, {chr(28)}},
      {"Ctrl+]", type(SDL_SCANCODE_RIGHTBRACKET, ctrl), {{29, 0x1B}}, {chr(29)}},
      {"Ctrl+1 gives nothing", type(SDL_SCANCODE_1, ctrl, "1"), {}, {}},

      // Alt: (0, scan code), the text dropped.
      {"Alt+X", type(SDL_SCANCODE_X, alt, "x"), {{0, 0x2D}}, {ext(0x2D)}},
      {"Alt+Q", type(SDL_SCANCODE_Q, KMOD_RALT, "q"), {{0, 0x10}}, {ext(0x10)}},
      {"Alt+1", type(SDL_SCANCODE_1, alt, "1"), {{0, 0x78}}, {ext(0x78)}},
      {"Alt+0", type(SDL_SCANCODE_0, alt), {{0, 0x81}}, {ext(0x81)}},
      {"Alt+minus", type(SDL_SCANCODE_MINUS, alt), {{0, 0x82}}, {ext(0x82)}},
      {"Alt+equals", type(SDL_SCANCODE_EQUALS, alt), {{0, 0x83}}, {ext(0x83)}},
      {"Alt+semicolon is dropped", type(SDL_SCANCODE_SEMICOLON, alt, ";"), {{0, 0x27}}, {""}},
      {"Alt+Escape is dropped", type(SDL_SCANCODE_ESCAPE, alt), {{0, 0x01}}, {""}},

      // Function keys in all four states.
      {"F1", type(SDL_SCANCODE_F1), {{0, 0x3B}}, {ext(0x3B)}},
      {"Shift+F1", type(SDL_SCANCODE_F1, shift), {{0, 0x54}}, {ext(0x54)}},
      {"Ctrl+F1", type(SDL_SCANCODE_F1, ctrl), {{0, 0x5E}}, {ext(0x5E)}},
      {"Alt+F1", type(SDL_SCANCODE_F1, alt), {{0, 0x68}}, {ext(0x68)}},
      {"F10", type(SDL_SCANCODE_F10), {{0, 0x44}}, {ext(0x44)}},
      {"Alt+F10", type(SDL_SCANCODE_F10, alt), {{0, 0x71}}, {ext(0x71)}},
      {"F11", type(SDL_SCANCODE_F11), {{0, 0x85}}, {ext(0x85)}},
      {"Shift+F11", type(SDL_SCANCODE_F11, shift), {{0, 0x87}}, {ext(0x87)}},
      {"Ctrl+F12", type(SDL_SCANCODE_F12, ctrl), {{0, 0x8A}}, {ext(0x8A)}},
      {"Alt+F12", type(SDL_SCANCODE_F12, alt), {{0, 0x8C}}, {ext(0x8C)}},
      {"held F2 repeats",
       {down(SDL_SCANCODE_F2), repeat(SDL_SCANCODE_F2), up(SDL_SCANCODE_F2)},
       {{0, 0x3C}, {0, 0x3C}},
       {ext(0x3C), ext(0x3C)}},

      // The cursor block: 224 marks the enhanced keys, which read like their keypad twins.
      {"Up", type(SDL_SCANCODE_UP), {{224, 0x48}}, {ext(0x48)}},
      {"Home", type(SDL_SCANCODE_HOME), {{224, 0x47}}, {ext(0x47)}},
      {"Page Down", type(SDL_SCANCODE_PAGEDOWN), {{224, 0x51}}, {ext(0x51)}},
      {"Delete", type(SDL_SCANCODE_DELETE), {{224, 0x53}}, {ext(0x53)}},
      {"Shift+Insert", type(SDL_SCANCODE_INSERT, shift), {{224, 0x52}}, {ext(0x52)}},
      {"Ctrl+Left", type(SDL_SCANCODE_LEFT, ctrl), {{224, 0x73}}, {ext(0x73)}},
      {"Ctrl+Right", type(SDL_SCANCODE_RIGHT, ctrl), {{224, 0x74}}, {ext(0x74)}},
      {"Ctrl+End", type(SDL_SCANCODE_END, ctrl), {{224, 0x75}}, {ext(0x75)}},
      {"Ctrl+Page Down", type(SDL_SCANCODE_PAGEDOWN, ctrl), {{224, 0x76}}, {ext(0x76)}},
      {"Ctrl+Home", type(SDL_SCANCODE_HOME, ctrl), {{224, 0x77}}, {ext(0x77)}},
      {"Ctrl+Page Up", type(SDL_SCANCODE_PAGEUP, ctrl), {{224, 0x84}}, {ext(0x84)}},
      {"Ctrl+Up is dropped", type(SDL_SCANCODE_UP, ctrl), {{224, 0x8D}}, {""}},
      {"Ctrl+Down is dropped", type(SDL_SCANCODE_DOWN, ctrl), {{224, 0x91}}, {""}},
      {"Ctrl+Insert is dropped", type(SDL_SCANCODE_INSERT, ctrl), {{224, 0x92}}, {""}},
      {"Ctrl+Delete is dropped", type(SDL_SCANCODE_DELETE, ctrl), {{224, 0x93}}, {""}},
      {"Alt+Up is dropped", type(SDL_SCANCODE_UP, alt), {{0, 0x98}}, {""}},

      // The keypad: NumLock (inverted by Shift) chooses between digit and cursor function.
      {"keypad 8, NumLock off", type(SDL_SCANCODE_KP_8), {{0, 0x48}}, {ext(0x48)}},
      {"keypad 8, NumLock on", type(SDL_SCANCODE_KP_8, num, "8"), {{'8', 0x48}}, {"8"}},
      {"keypad 8, NumLock on, Shift",
       type(SDL_SCANCODE_KP_8, num | shift),
       {{0, 0x48}},
       {ext(0x48)}},
      {"keypad 8, NumLock off, Shift", type(SDL_SCANCODE_KP_8, shift, "8"), {{'8', 0x48}}, {"8"}},
      {"keypad period, NumLock on", type(SDL_SCANCODE_KP_PERIOD, num, "."), {{'.', 0x53}}, {"."}},
      {"keypad 0, NumLock off", type(SDL_SCANCODE_KP_0), {{0, 0x52}}, {ext(0x52)}},
      {"keypad 5, NumLock off, is dropped", type(SDL_SCANCODE_KP_5), {{0, 0x4C}}, {""}},
      {"Ctrl+keypad 4", type(SDL_SCANCODE_KP_4, ctrl), {{0, 0x73}}, {ext(0x73)}},
      {"Ctrl+keypad 8 is dropped", type(SDL_SCANCODE_KP_8, ctrl | num), {{0, 0x8D}}, {""}},
      {"keypad Enter", type(SDL_SCANCODE_KP_ENTER, num), {{13, 0xE0}}, {"\r"}},
      {"keypad slash", type(SDL_SCANCODE_KP_DIVIDE, num, "/"), {{'/', 0xE0}}, {"/"}},
      {"keypad minus", type(SDL_SCANCODE_KP_MINUS, none, "-"), {{'-', 0x4A}}, {"-"}},

      // Break, Pause, PrtSc and lone modifiers.
      {"Ctrl+Break is dropped and the next key comes in the same poll",
       {down(SDL_SCANCODE_LCTRL, ctrl), down(SDL_SCANCODE_PAUSE, ctrl),
        up(SDL_SCANCODE_PAUSE, ctrl), up(SDL_SCANCODE_LCTRL), down(SDL_SCANCODE_A), text("a"),
        up(SDL_SCANCODE_A)},
       {{0, 0}, {'a', 0x1E}},
       {"a"}},
      {"Pause alone gives nothing", type(SDL_SCANCODE_PAUSE), {}, {}},
      {"Ctrl+PrtSc", type(SDL_SCANCODE_PRINTSCREEN, ctrl), {{0, 0x72}}, {ext(0x72)}},
      {"Alt+PrtSc gives nothing", type(SDL_SCANCODE_PRINTSCREEN, alt), {}, {}},
      {"modifiers and locks alone give nothing",
       {down(SDL_SCANCODE_LSHIFT, shift), down(SDL_SCANCODE_RCTRL, shift | KMOD_RCTRL),
        down(SDL_SCANCODE_LALT, shift | KMOD_RCTRL | alt), up(SDL_SCANCODE_LALT),
        down(SDL_SCANCODE_CAPSLOCK, KMOD_CAPS), down(SDL_SCANCODE_NUMLOCKCLEAR, num),
        down(SDL_SCANCODE_LGUI, KMOD_LGUI)},
       {},
       {}},
  };
  return cases;
}

TEST(KeyTranslation, TypedKeysBecomePairsAndKeyStrings) {
  for (const KeyCase& c : key_cases()) {
    SCOPED_TRACE(c.name);
    // A new state for each row, so a held Ctrl or a remembered scan code cannot reach the next
    // row. Within a row the same state goes through every event, which is how a text finds the key
    // pressed before it.
    KeyboardState state;
    std::vector<KeyPair> pairs;
    for (const SDL_Event& event : c.events) {
      const KeyTranslation translation = translate_key_event(event, state);
      // The rows here hold typed keys only; a host action from one of them would mean that the
      // program had taken away a key the user typed.
      EXPECT_EQ(translation.action, HostAction::none);
      // One event may give no pair, one or several, so the results are joined and compared for the
      // row as a whole.
      pairs.insert(pairs.end(), translation.keys.begin(), translation.keys.end());
    }
    // The lengths must agree before the loop indexes both lists. A mismatch ends the whole test,
    // so later rows are not run.
    ASSERT_EQ(pairs.size(), c.pairs.size());
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      EXPECT_EQ(pairs[i].character, c.pairs[i].character) << "pair " << i;
      EXPECT_EQ(pairs[i].scan, c.pairs[i].scan) << "pair " << i;
    }

    HeadlessHost host;
    Display display(host, host);
    // Queues the pairs that the translation really gave, not the expected ones, so this stage
    // tests the two halves working together. A wrong pair may therefore show up a second time as a
    // wrong string.
    for (const KeyPair pair : pairs)
      display.keys.push(pair);
    std::vector<std::string> strings;
    // Counts polls as well as keys: each call adds one string, even an empty one. The loop ends
    // only because poll_key takes at least one pair from a queue that holds some. For Ctrl+Break
    // and then a, the queue holds {0, 0} and {'a', 0x1E}, and a single call empties it and returns
    // "a".
    while (!display.keys.empty())
      strings.push_back(poll_key(display));
    EXPECT_EQ(strings, c.strings);
  }
}

// Keys that the host acts on itself must give their action and no pair, so that the program never
// sees them as typed.
TEST(KeyTranslation, HostKeysNeverBecomeKeys) {
  struct ActionCase {
    const char* name;
    SDL_Event event;
    HostAction action;
  };
  // Either Alt key and either Enter key switch the screen mode, and a repeated PrtSc gives the
  // same action as the first press. Alt+PrtSc is not here: the table of typed keys expects neither
  // a pair nor an action from it.
  const ActionCase cases[] = {
      {"Alt+Enter", down(SDL_SCANCODE_RETURN, alt), HostAction::toggle_full_screen},
      {"right Alt+Enter", down(SDL_SCANCODE_RETURN, KMOD_RALT), HostAction::toggle_full_screen},
      {"Alt+keypad Enter", down(SDL_SCANCODE_KP_ENTER, alt), HostAction::toggle_full_screen},
      {"PrtSc", down(SDL_SCANCODE_PRINTSCREEN), HostAction::save_screenshot},
      {"Shift+PrtSc", down(SDL_SCANCODE_PRINTSCREEN, shift), HostAction::save_screenshot},
      {"held PrtSc", repeat(SDL_SCANCODE_PRINTSCREEN), HostAction::save_screenshot},
  };
  for (const ActionCase& c : cases) {
    SCOPED_TRACE(c.name);
    KeyboardState state;
    const KeyTranslation translation = translate_key_event(c.event, state);
    EXPECT_EQ(translation.action, c.action);
    EXPECT_TRUE(translation.keys.empty());
  }
}

TEST(KeyTranslation, OtherEventsAndUnknownKeysChangeNothing) {
  KeyboardState state;
  // Stands for a press of the A key whose text has not arrived yet. A mouse movement may come
  // between the two, and it must leave this scan code in place for the text.
  state.text_scan = 0x1E;
  SDL_Event motion{};
  motion.type = SDL_MOUSEMOTION;
  EXPECT_TRUE(translate_key_event(motion, state).keys.empty());
  EXPECT_EQ(state.text_scan, 0x1E);

  // A key outside the table (a media key) keeps the text it may bring, with scan code 0.
  EXPECT_TRUE(translate_key_event(down(SDL_SCANCODE_AUDIOPLAY), state).keys.empty());
  // The unknown key's press must have replaced the 0x1E set above; otherwise this q would be
  // paired with the scan code of the A key.
  const KeyTranslation typed = translate_key_event(text("q"), state);
  ASSERT_EQ(typed.keys.size(), 1u);
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(typed.keys[0], (KeyPair{'q', 0}));
}

TEST(KeyTranslation, UnicodeToCodePage437) {
  struct Case {
    char32_t unicode;
    int code;  // -1: not in the page
  };
  // Picks both ends of the page and its special spots. Code 225 is reached from the German sharp s
  // and from beta, code 230 from the micro sign and from mu. Code 127 belongs to U+2302, so the
  // control character U+007F itself has no code, and neither has a newline.
  const Case cases[] = {
      {U' ', 32},       {U'A', 65},       {U'~', 126},      {U'\u2302', 127}, {U'\u00C7', 128},
      {U'\u00E9', 130}, {U'\u00FF', 152}, {U'\u20A7', 158}, {U'\u00BD', 171}, {U'\u2591', 176},
      {U'\u2592', 177}, {U'\u2588', 219}, {U'\u00DF', 225}, {U'\u03B2', 225}, {U'\u00B5', 230},
      {U'\u03BC', 230}, {U'\u2261', 240}, {U'\u00B2', 253}, {U'\u25A0', 254}, {U'\u00A0', 255},
      {U'\n', -1},      {U'\x7F', -1},    {U'\u263A', -1},  {U'\u20AC', -1},  {U'\U0001F600', -1},
  };
  for (const Case& c : cases) {
    const auto code = cp437_from_unicode(c.unicode);
    if (c.code < 0) {
      EXPECT_FALSE(code.has_value()) << "U+" << std::hex << static_cast<std::uint32_t>(c.unicode);
    } else {
      ASSERT_TRUE(code.has_value()) << "U+" << std::hex << static_cast<std::uint32_t>(c.unicode);
      EXPECT_EQ(*code, c.code) << "U+" << std::hex << static_cast<std::uint32_t>(c.unicode);
    }
  }
}

// Every code from 32 to 255 is reached, each from one character (two where an alias is kept), so
// no entry of the code page's table is duplicated or missing.
TEST(KeyTranslation, EveryCodePageCharacterHasOneSource) {
  // Counts, for each code, the Unicode characters that map to it.
  std::array<int, 256> sources{};
  // The counter is wider than 16 bits, so it can reach 0x10000 and end the loop; a 16-bit one
  // would wrap to 0 after 0xFFFF and run forever.
  for (char32_t unicode = 0; unicode <= 0xFFFF; ++unicode) {
    if (const auto code = cp437_from_unicode(unicode)) ++sources[*code];
  }
  for (int code = 0; code < 256; ++code) {
    // Codes below 32 have no source, 225 and 230 have two and the rest have one. If one table
    // entry were overwritten by a copy of another, the copied code would count one too many and
    // the lost one would count 0, so both would be reported.
    const int expected = code < 32 ? 0 : (code == 225 || code == 230) ? 2 : 1;
    EXPECT_EQ(sources[code], expected) << "code " << code;
  }
}

}  // namespace
}  // namespace rdot
