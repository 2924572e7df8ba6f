// Fuzzes the key path: key pairs into the KeyQueue and out through poll_key, and (when the window
// platform is built) synthetic SDL events through the key translation into the same queue.
//
// A plain deque of at most KeyQueue::capacity pairs models the queue: a push onto a full queue is
// refused and counted, nothing queued is ever overwritten, and poll_key takes the oldest pair,
// skips break keys and turns the pair into its key string by the rules restated below. Every key
// string has length 0, 1 or 2; two characters are always code 0 and a reported scan code.
//
// Input: calls, each an op byte (taken modulo the number of ops, in the order of Op) and its
// arguments: a key pair is two bytes (character code, scan code), a burst adds a little-endian
// count, an event is read by fuzz_event, a code point is four bytes.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>

#include "base/run_error.h"
#include "byte_reader.h"
#include "display/graphics_screen.h"
#include "display/key_queue.h"
#include "display/text_and_keyboard.h"
#include "fuzz_check.h"
#include "platform/headless_host.h"
#include "platform/key_translation.h"

namespace {

using rdot::KeyPair;

// The scan codes that poll_key reports as two-character strings, as ranges.
bool reported_scan(std::uint8_t scan) {
  static constexpr std::uint8_t ranges[][2] = {
      {0x03, 0x03}, {0x0F, 0x19}, {0x1E, 0x26}, {0x2C, 0x32}, {0x3B, 0x44},
      {0x47, 0x49}, {0x4B, 0x4B}, {0x4D, 0x4D}, {0x4F, 0x8C},
  };
  for (const auto& range : ranges) {
    if (scan >= range[0] && scan <= range[1]) return true;
  }
  return false;
}

// The key string of one pair, on an enhanced keyboard.
std::string expected_string(KeyPair key) {
  const bool extended =
      (key.character == 0 && key.scan != 0) || key.character == 224 || key.character == 240;
  if (extended)
    return reported_scan(key.scan) ? std::string{'\0', static_cast<char>(key.scan)} : "";
  if (key.character == 0 || key.character == 253) return "";
  return std::string(1, static_cast<char>(key.character));
}

void check_key_string(const std::string& text) {
  FUZZ_CHECK(text.size() <= 2);
  if (text.size() == 2) {
    FUZZ_CHECK(text[0] == '\0' && reported_scan(static_cast<std::uint8_t>(text[1])));
  }
  if (text.size() == 1) FUZZ_CHECK(text[0] != '\0');
}

struct KeyPath {
  rdot::HeadlessHost host;
  rdot::Display display{host, host};
  std::deque<KeyPair> model;
  std::uint64_t model_dropped = 0;

  void push(KeyPair key) {
    const bool accepted = display.keys.push(key);
    FUZZ_CHECK(accepted == (model.size() < rdot::KeyQueue::capacity));
    if (accepted) {
      model.push_back(key);
    } else {
      ++model_dropped;
    }
    check_size();
  }

  void poll() {
    const std::string text = rdot::poll_key(display);
    std::string expected;
    while (!model.empty()) {
      const KeyPair key = model.front();
      model.pop_front();
      if (key.character == 0 && key.scan == 0) continue;  // the break key gives way to the next
      expected = expected_string(key);
      break;
    }
    FUZZ_CHECK(text == expected);
    check_key_string(text);
    check_size();
  }

  void check_size() {
    FUZZ_CHECK(display.keys.size() == model.size());
    FUZZ_CHECK(display.keys.empty() == model.empty());
    FUZZ_CHECK(display.keys.dropped() == model_dropped);
  }
};

KeyPair fuzz_pair(ByteReader& input) {
  KeyPair key;
  key.character = input.u8();
  key.scan = input.u8();
  return key;
}

// A key press or release (scancode, key code, modifiers, repeat), a text (up to 32 bytes, not
// always NUL-terminated, any bytes), or an event of another kind. The scancode is kept to the
// values its enum can hold, 0 to 1023, half of them beyond SDL's own.
SDL_Event fuzz_event(ByteReader& input) {
  SDL_Event event;
  std::memset(&event, 0, sizeof event);
  static constexpr std::uint32_t types[] = {SDL_KEYDOWN, SDL_KEYUP, SDL_TEXTINPUT, SDL_TEXTEDITING,
                                            SDL_MOUSEBUTTONDOWN};
  event.type = types[input.u8() % std::size(types)];
  if (event.type == SDL_KEYDOWN || event.type == SDL_KEYUP) {
    event.key.keysym.scancode = static_cast<SDL_Scancode>(input.u16() % 1024);
    event.key.keysym.sym = static_cast<SDL_Keycode>(input.u32());
    event.key.keysym.mod = input.u16();
    event.key.repeat = input.u8();
  } else if (event.type == SDL_TEXTINPUT) {
    const std::string text = input.text();
    std::memcpy(event.text.text, text.data(), std::min(text.size(), sizeof event.text.text));
  }
  return event;
}

bool same_state(const rdot::KeyboardState& a, const rdot::KeyboardState& b) {
  return a.modifiers == b.modifiers && a.text_scan == b.text_scan && a.drop_text == b.drop_text;
}

void translate(KeyPath& path, rdot::KeyboardState& state, const SDL_Event& event) {
  const rdot::KeyboardState before = state;
  const rdot::KeyTranslation result = rdot::translate_key_event(event, state);
  if (result.action != rdot::HostAction::none) FUZZ_CHECK(result.keys.empty());
  switch (event.type) {
    case SDL_KEYDOWN: {
      FUZZ_CHECK(result.keys.size() <= 1);
      FUZZ_CHECK(state.modifiers == event.key.keysym.mod);
      const bool alt = (event.key.keysym.mod & KMOD_ALT) != 0;
      const bool ctrl = (event.key.keysym.mod & KMOD_CTRL) != 0;
      if (result.action == rdot::HostAction::toggle_full_screen) FUZZ_CHECK(alt);
      if (result.action == rdot::HostAction::save_screenshot) FUZZ_CHECK(!alt && !ctrl);
      break;
    }
    case SDL_KEYUP:
      FUZZ_CHECK(result.keys.empty() && result.action == rdot::HostAction::none);
      FUZZ_CHECK(state.modifiers == event.key.keysym.mod);
      FUZZ_CHECK(state.text_scan == 0 && !state.drop_text);
      break;
    case SDL_TEXTINPUT: {
      FUZZ_CHECK(result.action == rdot::HostAction::none);
      FUZZ_CHECK(state.text_scan == 0 && !state.drop_text);
      FUZZ_CHECK(result.keys.size() <= sizeof event.text.text);
      // Only the first character of a text can carry the scan code of the key that typed it.
      for (std::size_t i = 0; i < result.keys.size(); ++i) {
        FUZZ_CHECK(result.keys[i].character >= 32);
        if (i > 0) FUZZ_CHECK(result.keys[i].scan == 0);
      }
      if (!result.keys.empty()) FUZZ_CHECK(result.keys[0].scan == before.text_scan);
      if (before.drop_text || (before.modifiers & (KMOD_CTRL | KMOD_ALT)) != 0) {
        FUZZ_CHECK(result.keys.empty());
      }
      break;
    }
    default:
      FUZZ_CHECK(result.keys.empty() && result.action == rdot::HostAction::none);
      FUZZ_CHECK(same_state(state, before));
      break;
  }
  for (const KeyPair key : result.keys)
    path.push(key);
}

void check_cp437(char32_t code_point) {
  const auto code = rdot::cp437_from_unicode(code_point);
  if (code_point >= 0x20 && code_point <= 0x7E) {
    FUZZ_CHECK(code && *code == code_point);
  } else if (code_point < 0x20 || (code_point >= 0x7F && code_point <= 0x9F)) {
    FUZZ_CHECK(!code);  // control characters
  } else if (code) {
    FUZZ_CHECK(*code >= 127);
  }
}

enum class Op : std::uint8_t {
  push,
  push_burst,
  poll,
  key_string,
  sdl_event,
  cp437,
};
constexpr int op_count = static_cast<int>(Op::cp437) + 1;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ByteReader input(data, size);
  KeyPath path;
  rdot::KeyboardState keyboard;
  while (!input.empty()) {
    switch (static_cast<Op>(input.u8() % op_count)) {
      case Op::push:
        path.push(fuzz_pair(input));
        break;
      case Op::push_burst: {
        // A flood of one key, enough to overfill the queue.
        const KeyPair key = fuzz_pair(input);
        const int count = input.u16() % 300 + 1;
        for (int i = 0; i < count; ++i)
          path.push(key);
        break;
      }
      case Op::poll:
        path.poll();
        break;
      case Op::key_string: {
        const KeyPair key = fuzz_pair(input);
        const std::string text = rdot::key_string_of(key);
        FUZZ_CHECK(text == expected_string(key));
        check_key_string(text);
        break;
      }
      case Op::sdl_event:
        translate(path, keyboard, fuzz_event(input));
        break;
      case Op::cp437:
        check_cp437(input.u32());
        break;
    }
  }
  // Whatever is left comes out oldest first.
  while (!path.model.empty())
    path.poll();
  path.poll();
  return 0;
}
