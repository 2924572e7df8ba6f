#include "platform/key_translation.h"

#include <array>
#include <string_view>

namespace rdot {
namespace {

// A BIOS key word: scan code in the high byte, character code in the low byte.
using KeyWord = std::uint16_t;
constexpr KeyWord no_key = 0xFFFF;

enum class KeyKind : std::uint8_t {
  text,          // printable: normal and shifted characters come from the text event
  fixed,         // every state from the table
  keypad,        // digit keys of the keypad: NumLock inverts Shift, as on a PC
  enter,         // like fixed, but Alt+Enter belongs to the host
  print_screen,  // PrtSc belongs to the host; Ctrl+PrtSc is a key, Alt+PrtSc (SysRq) nothing
  pause,         // Ctrl+Pause is the break key (0, 0); Pause alone gives nothing
  modifier,      // Shift, Ctrl, Alt, the locks and the Windows keys give nothing by themselves
};

struct KeyRow {
  SDL_Scancode key;
  KeyKind kind;
  KeyWord normal;
  KeyWord shift;
  KeyWord ctrl;
  KeyWord alt;
};

constexpr KeyRow text_key(SDL_Scancode key, KeyWord normal, KeyWord ctrl, KeyWord alt) {
  return {key, KeyKind::text, normal, no_key, ctrl, alt};
}

// A letter key: Ctrl gives the control character of its position in the alphabet.
constexpr KeyRow letter(SDL_Scancode key, std::uint8_t scan, char lower) {
  const KeyWord scan_word = static_cast<KeyWord>(scan << 8);
  return text_key(key, static_cast<KeyWord>(scan_word | static_cast<std::uint8_t>(lower)),
                  static_cast<KeyWord>(scan_word | (lower - 'a' + 1)), scan_word);
}

constexpr KeyRow fixed(SDL_Scancode key, KeyWord normal, KeyWord shift, KeyWord ctrl, KeyWord alt) {
  return {key, KeyKind::fixed, normal, shift, ctrl, alt};
}

// A key of the separate cursor block: 224 as its character code marks it as the enhanced twin
// of the keypad key with the same scan code. Alt gives the enhanced Alt codes.
constexpr KeyRow cursor_key(SDL_Scancode key, std::uint8_t scan, std::uint8_t ctrl_scan,
                            std::uint8_t alt_scan) {
  const KeyWord word = static_cast<KeyWord>(scan << 8 | 0xE0);
  return fixed(key, word, word, static_cast<KeyWord>(ctrl_scan << 8 | 0xE0),
               static_cast<KeyWord>(alt_scan << 8));
}

// A keypad digit key: its cursor function in the normal state, its digit when shifted (NumLock on
// and Shift up, or NumLock off and Shift down). Alt with keypad digits gives nothing here.
constexpr KeyRow keypad_key(SDL_Scancode key, std::uint8_t scan, char digit,
                            std::uint8_t ctrl_scan) {
  return {key,
          KeyKind::keypad,
          static_cast<KeyWord>(scan << 8),
          static_cast<KeyWord>(scan << 8 | static_cast<std::uint8_t>(digit)),
          static_cast<KeyWord>(ctrl_scan << 8),
          no_key};
}

constexpr KeyRow special(SDL_Scancode key, KeyKind kind) {
  return {key, kind, no_key, no_key, no_key, no_key};
}

// The keyboard, key by key, in the BIOS's words for the normal, Shift, Ctrl and Alt states.
// clang-format off
constexpr KeyRow key_rows[] = {
    fixed(SDL_SCANCODE_ESCAPE,    0x011B, 0x011B, 0x011B, 0x0100),
    text_key(SDL_SCANCODE_1,      0x0231, no_key, 0x7800),
    text_key(SDL_SCANCODE_2,      0x0332, 0x0300, 0x7900),
    text_key(SDL_SCANCODE_3,      0x0433, no_key, 0x7A00),
    text_key(SDL_SCANCODE_4,      0x0534, no_key, 0x7B00),
    text_key(SDL_SCANCODE_5,      0x0635, no_key, 0x7C00),
    text_key(SDL_SCANCODE_6,      0x0736, 0x071E, 0x7D00),
    text_key(SDL_SCANCODE_7,      0x0837, no_key, 0x7E00),
    text_key(SDL_SCANCODE_8,      0x0938, no_key, 0x7F00),
    text_key(SDL_SCANCODE_9,      0x0A39, no_key, 0x8000),
    text_key(SDL_SCANCODE_0,      0x0B30, no_key, 0x8100),
    text_key(SDL_SCANCODE_MINUS,  0x0C2D, 0x0C1F, 0x8200),
    text_key(SDL_SCANCODE_EQUALS, 0x0D3D, no_key, 0x8300),
    fixed(SDL_SCANCODE_BACKSPACE, 0x0E08, 0x0E08, 0x0E7F, 0x0E00),
    fixed(SDL_SCANCODE_TAB,       0x0F09, 0x0F00, 0x9400, 0xA500),
    letter(SDL_SCANCODE_Q, 0x10, 'q'), letter(SDL_SCANCODE_W, 0x11, 'w'),
    letter(SDL_SCANCODE_E, 0x12, 'e'), letter(SDL_SCANCODE_R, 0x13, 'r'),
    letter(SDL_SCANCODE_T, 0x14, 't'), letter(SDL_SCANCODE_Y, 0x15, 'y'),
    letter(SDL_SCANCODE_U, 0x16, 'u'), letter(SDL_SCANCODE_I, 0x17, 'i'),
    letter(SDL_SCANCODE_O, 0x18, 'o'), letter(SDL_SCANCODE_P, 0x19, 'p'),
    text_key(SDL_SCANCODE_LEFTBRACKET,  0x1A5B, 0x1A1B, 0x1A00),
    text_key(SDL_SCANCODE_RIGHTBRACKET, 0x1B5D, 0x1B1D, 0x1B00),
    {SDL_SCANCODE_RETURN, KeyKind::enter, 0x1C0D, 0x1C0D, 0x1C0A, no_key},
    letter(SDL_SCANCODE_A, 0x1E, 'a'), letter(SDL_SCANCODE_S, 0x1F, 's'),
    letter(SDL_SCANCODE_D, 0x20, 'd'), letter(SDL_SCANCODE_F, 0x21, 'f'),
    letter(SDL_SCANCODE_G, 0x22, 'g'), letter(SDL_SCANCODE_H, 0x23, 'h'),
    letter(SDL_SCANCODE_J, 0x24, 'j'), letter(SDL_SCANCODE_K, 0x25, 'k'),
    letter(SDL_SCANCODE_L, 0x26, 'l'),
    text_key(SDL_SCANCODE_SEMICOLON,  0x273B, no_key, 0x2700),
    text_key(SDL_SCANCODE_APOSTROPHE, 0x2827, no_key, 0x2800),
    text_key(SDL_SCANCODE_GRAVE,      0x2960, no_key, 0x2900),
    text_key(SDL_SCANCODE_BACKSLASH,  0x2B5C, 0x2B1C, 0x2B00),
    letter(SDL_SCANCODE_Z, 0x2C, 'z'), letter(SDL_SCANCODE_X, 0x2D, 'x'),
    letter(SDL_SCANCODE_C, 0x2E, 'c'), letter(SDL_SCANCODE_V, 0x2F, 'v'),
    letter(SDL_SCANCODE_B, 0x30, 'b'), letter(SDL_SCANCODE_N, 0x31, 'n'),
    letter(SDL_SCANCODE_M, 0x32, 'm'),
    text_key(SDL_SCANCODE_COMMA,  0x332C, no_key, 0x3300),
    text_key(SDL_SCANCODE_PERIOD, 0x342E, no_key, 0x3400),
    text_key(SDL_SCANCODE_SLASH,  0x352F, no_key, 0x3500),
    text_key(SDL_SCANCODE_SPACE,  0x3920, 0x3920, 0x3920),
    // The extra key of 102-key keyboards, between left Shift and Z.
    text_key(SDL_SCANCODE_NONUSBACKSLASH, 0x565C, no_key, no_key),
    fixed(SDL_SCANCODE_F1,  0x3B00, 0x5400, 0x5E00, 0x6800),
    fixed(SDL_SCANCODE_F2,  0x3C00, 0x5500, 0x5F00, 0x6900),
    fixed(SDL_SCANCODE_F3,  0x3D00, 0x5600, 0x6000, 0x6A00),
    fixed(SDL_SCANCODE_F4,  0x3E00, 0x5700, 0x6100, 0x6B00),
    fixed(SDL_SCANCODE_F5,  0x3F00, 0x5800, 0x6200, 0x6C00),
    fixed(SDL_SCANCODE_F6,  0x4000, 0x5900, 0x6300, 0x6D00),
    fixed(SDL_SCANCODE_F7,  0x4100, 0x5A00, 0x6400, 0x6E00),
    fixed(SDL_SCANCODE_F8,  0x4200, 0x5B00, 0x6500, 0x6F00),
    fixed(SDL_SCANCODE_F9,  0x4300, 0x5C00, 0x6600, 0x7000),
    fixed(SDL_SCANCODE_F10, 0x4400, 0x5D00, 0x6700, 0x7100),
    fixed(SDL_SCANCODE_F11, 0x8500, 0x8700, 0x8900, 0x8B00),
    fixed(SDL_SCANCODE_F12, 0x8600, 0x8800, 0x8A00, 0x8C00),
    keypad_key(SDL_SCANCODE_KP_7, 0x47, '7', 0x77),
    keypad_key(SDL_SCANCODE_KP_8, 0x48, '8', 0x8D),
    keypad_key(SDL_SCANCODE_KP_9, 0x49, '9', 0x84),
    keypad_key(SDL_SCANCODE_KP_4, 0x4B, '4', 0x73),
    keypad_key(SDL_SCANCODE_KP_5, 0x4C, '5', 0x8F),
    keypad_key(SDL_SCANCODE_KP_6, 0x4D, '6', 0x74),
    keypad_key(SDL_SCANCODE_KP_1, 0x4F, '1', 0x75),
    keypad_key(SDL_SCANCODE_KP_2, 0x50, '2', 0x91),
    keypad_key(SDL_SCANCODE_KP_3, 0x51, '3', 0x76),
    keypad_key(SDL_SCANCODE_KP_0, 0x52, '0', 0x92),
    keypad_key(SDL_SCANCODE_KP_PERIOD, 0x53, '.', 0x93),
    fixed(SDL_SCANCODE_KP_MULTIPLY, 0x372A, 0x372A, 0x9600, 0x3700),
    fixed(SDL_SCANCODE_KP_MINUS,    0x4A2D, 0x4A2D, 0x8E00, 0x4A00),
    fixed(SDL_SCANCODE_KP_PLUS,     0x4E2B, 0x4E2B, 0x9000, 0x4E00),
    fixed(SDL_SCANCODE_KP_DIVIDE,   0xE02F, 0xE02F, 0x9500, 0xA400),
    {SDL_SCANCODE_KP_ENTER, KeyKind::enter, 0xE00D, 0xE00D, 0xE00A, no_key},
    cursor_key(SDL_SCANCODE_INSERT,   0x52, 0x92, 0xA2),
    cursor_key(SDL_SCANCODE_DELETE,   0x53, 0x93, 0xA3),
    cursor_key(SDL_SCANCODE_HOME,     0x47, 0x77, 0x97),
    cursor_key(SDL_SCANCODE_END,      0x4F, 0x75, 0x9F),
    cursor_key(SDL_SCANCODE_PAGEUP,   0x49, 0x84, 0x99),
    cursor_key(SDL_SCANCODE_PAGEDOWN, 0x51, 0x76, 0xA1),
    cursor_key(SDL_SCANCODE_UP,       0x48, 0x8D, 0x98),
    cursor_key(SDL_SCANCODE_DOWN,     0x50, 0x91, 0xA0),
    cursor_key(SDL_SCANCODE_LEFT,     0x4B, 0x73, 0x9B),
    cursor_key(SDL_SCANCODE_RIGHT,    0x4D, 0x74, 0x9D),
    special(SDL_SCANCODE_PRINTSCREEN, KeyKind::print_screen),
    special(SDL_SCANCODE_PAUSE,       KeyKind::pause),
    special(SDL_SCANCODE_LSHIFT,      KeyKind::modifier),
    special(SDL_SCANCODE_RSHIFT,      KeyKind::modifier),
    special(SDL_SCANCODE_LCTRL,       KeyKind::modifier),
    special(SDL_SCANCODE_RCTRL,       KeyKind::modifier),
    special(SDL_SCANCODE_LALT,        KeyKind::modifier),
    special(SDL_SCANCODE_RALT,        KeyKind::modifier),
    special(SDL_SCANCODE_LGUI,        KeyKind::modifier),
    special(SDL_SCANCODE_RGUI,        KeyKind::modifier),
    special(SDL_SCANCODE_MODE,        KeyKind::modifier),
    special(SDL_SCANCODE_CAPSLOCK,    KeyKind::modifier),
    special(SDL_SCANCODE_NUMLOCKCLEAR, KeyKind::modifier),
    special(SDL_SCANCODE_SCROLLLOCK,  KeyKind::modifier),
};
// clang-format on

constexpr int no_row = -1;

constexpr std::array<std::int16_t, SDL_NUM_SCANCODES> row_of_scancode = [] {
  std::array<std::int16_t, SDL_NUM_SCANCODES> index{};
  index.fill(no_row);
  for (std::size_t i = 0; i < std::size(key_rows); ++i) {
    index[key_rows[i].key] = static_cast<std::int16_t>(i);
  }
  return index;
}();

KeyPair pair_of(KeyWord word) {
  return {static_cast<std::uint8_t>(word & 0xFF), static_cast<std::uint8_t>(word >> 8)};
}

KeyTranslation key_of(KeyWord word) {
  KeyTranslation result;
  if (word != no_key) result.keys.push_back(pair_of(word));
  return result;
}

KeyTranslation action_of(HostAction action) {
  KeyTranslation result;
  result.action = action;
  return result;
}

KeyTranslation translate_text(const SDL_TextInputEvent& event, KeyboardState& state) {
  KeyTranslation result;
  const bool dropped = state.drop_text || (state.modifiers & (KMOD_CTRL | KMOD_ALT)) != 0;
  std::uint8_t scan = state.text_scan;
  state.text_scan = 0;
  state.drop_text = false;
  if (dropped) return result;
  std::string_view text(event.text, sizeof event.text);
  text = text.substr(0, text.find('\0'));
  while (!text.empty()) {
    const auto code_point = next_code_point(text);
    if (!code_point) continue;
    if (const auto code = cp437_from_unicode(*code_point)) {
      result.keys.push_back({*code, scan});
      scan = 0;  // further characters of one text event came from no key of their own
    }
  }
  return result;
}

KeyTranslation translate_key_press(const SDL_KeyboardEvent& event, KeyboardState& state) {
  const std::uint16_t mod = event.keysym.mod;
  state.modifiers = mod;
  state.text_scan = 0;
  state.drop_text = false;
  const std::int16_t index =
      event.keysym.scancode < SDL_NUM_SCANCODES ? row_of_scancode[event.keysym.scancode] : no_row;
  // An unknown key keeps its text, if it brings any, with scan code 0.
  if (index == no_row) return {};
  const KeyRow& row = key_rows[index];
  const bool alt = (mod & KMOD_ALT) != 0;
  const bool ctrl = (mod & KMOD_CTRL) != 0;
  const bool shift = (mod & KMOD_SHIFT) != 0;
  // The BIOS looks at Alt first, then Ctrl, then Shift.
  switch (row.kind) {
    case KeyKind::text:
      if (!alt && !ctrl) {
        state.text_scan = static_cast<std::uint8_t>(row.normal >> 8);
        return {};
      }
      state.drop_text = true;
      return key_of(alt ? row.alt : row.ctrl);
    case KeyKind::fixed:
    case KeyKind::enter:
      state.drop_text = true;
      if (alt && row.kind == KeyKind::enter) return action_of(HostAction::toggle_full_screen);
      return key_of(alt ? row.alt : ctrl ? row.ctrl : shift ? row.shift : row.normal);
    case KeyKind::keypad: {
      state.drop_text = true;
      const bool shifted = shift != ((mod & KMOD_NUM) != 0);
      return key_of(alt ? row.alt : ctrl ? row.ctrl : shifted ? row.shift : row.normal);
    }
    case KeyKind::print_screen:
      state.drop_text = true;
      if (alt) return {};
      if (ctrl) return key_of(0x7200);
      return action_of(HostAction::save_screenshot);
    case KeyKind::pause:
      state.drop_text = true;
      return ctrl ? KeyTranslation{{KeyPair{0, 0}}, HostAction::none} : KeyTranslation{};
    case KeyKind::modifier:
      return {};
  }
  return {};
}

}  // namespace

KeyTranslation translate_key_event(const SDL_Event& event, KeyboardState& state) {
  switch (event.type) {
    case SDL_KEYDOWN:
      return translate_key_press(event.key, state);
    case SDL_KEYUP:
      // The text of a key always comes before its release, so nothing is pending after it.
      state.modifiers = event.key.keysym.mod;
      state.text_scan = 0;
      state.drop_text = false;
      return {};
    case SDL_TEXTINPUT:
      return translate_text(event.text, state);
    default:
      return {};
  }
}

}  // namespace rdot
