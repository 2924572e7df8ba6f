// The keyboard of an enhanced (101/102-key) PC with the standard US assignment, built from SDL's
// key events: each event becomes the (character code, scan code) pairs that the PC keyboard BIOS
// would queue for it, or an action that the window host keeps for itself.
//
// SDL reports a printable key twice, as a key press (positional scancode) and then as a text event
// (the character the layout gives). The translation combines them deliberately: a printable key
// press only remembers its PC scan code, and the text that follows carries it; every other key
// press is translated from one table by its scancode and the modifiers, and any text it brings is
// dropped. Text arriving without a key press (from an input method) gets scan code 0.
// Everything here is pure: the state between events is passed in and out.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "display/code_page.h"
#include "display/key_queue.h"

namespace rdot {

enum class HostAction {
  none,
  toggle_full_screen,  // Alt+Enter
  save_screenshot,     // PrtSc (without Ctrl or Alt)
};

// What one event amounts to. A host action never comes with keys.
struct KeyTranslation {
  std::vector<KeyPair> keys;  // oldest first; at most one for a key press
  HostAction action = HostAction::none;
};

// What the translation remembers between events.
struct KeyboardState {
  // SDL modifier bits (KMOD_*) as of the latest key press or release, NumLock included.
  std::uint16_t modifiers = KMOD_NONE;
  // PC scan code of the latest printable key press, for the text event it brings; 0 when none.
  std::uint8_t text_scan = 0;
  // The latest key press was translated on its own: the text it brings is not a key.
  bool drop_text = false;
};

// Translates SDL_KEYDOWN (repeats included), SDL_KEYUP and SDL_TEXTINPUT events; every other event
// gives nothing and leaves the state alone. Releases give no keys; they only update the state.
KeyTranslation translate_key_event(const SDL_Event& event, KeyboardState& state);

}  // namespace rdot
