/*
 * Checks how poll_key turns input into a string, and how the bounded key queue fills and empties.
 * Keys come from display.keys, where tests push pairs of character and scan code, or, once input
 * is redirected, from a byte stream that passes by the queue and its conversions. An empty queue
 * gives an empty string, while the end of redirected input ends the run. The last two tests give
 * the display a separate screen and system, to follow how the screen is asked around a read.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/run_error.h"
#include "display/key_queue.h"
#include "display/text_and_keyboard.h"
#include "platform/headless_host.h"
#include "run_error.h"

namespace rdot {
namespace {

// The brace list keeps the leading zero as a character; a C string beginning with it would come
// out empty.
std::string extended(int scan) {
  return std::string{'\0', static_cast<char>(scan)};
}

// A first byte of 0, 224 or 240 marks an extended key, whose scan code must then be a listed one:
// {224, 0x48} gives the same zero and 0x48 as {0, 0x48}, but {0, 0x8D} gives an empty string.
TEST(PollKey, ConvertsEachKindOfKey) {
  struct Case {
    KeyPair key;
    std::string expected;
    const char* name;
  };
  const Case cases[] = {
      {{' ', 0x39}, " ", "space"},
      {{13, 0x1C}, "\r", "Enter"},
      {{27, 0x01}, "\x1b", "Escape"},
      {{3, 0x2E}, "\x03", "Ctrl+C is an ordinary key"},
      {{'a', 0}, "a", "character without scan code"},
      {{0, 0x3B}, extended(0x3B), "F1"},
      {{0, 0x48}, extended(0x48), "keypad Up"},
      {{224, 0x48}, extended(0x48), "cursor-block Up, same as the keypad"},
      {{240, 0x4B}, extended(0x4B), "240 prefix counts as extended"},
      {{0, 0x03}, extended(0x03), "Ctrl+2"},
      {{0, 0x0F}, extended(0x0F), "Shift+Tab"},
      {{0, 0x8C}, extended(0x8C), "Alt+F12, last listed"},
      {{0, 0x8D}, "", "Ctrl+Up is dropped"},
      {{224, 0x8D}, "", "cursor-block Ctrl+Up is dropped"},
      {{0, 0x4C}, "", "keypad centre is dropped"},
      {{0, 0x1C}, "", "Alt+Enter is dropped"},
      {{0, 0x4A}, "", "unlisted between listed codes"},
      {{253, 0x00}, "", "253 is dropped"},
      {{255, 0x00}, "\xff", "255 is ordinary"},
  };
  for (const Case& c : cases) {
    HeadlessHost host;
    Display display(host, host);
    display.keys.push(c.key);
    EXPECT_EQ(poll_key(display), c.expected) << c.name;
    // This holds for dropped keys too: an empty result still uses up the key, so it cannot block
    // those behind it.
    EXPECT_TRUE(display.keys.empty()) << c.name << ": the key is taken";
  }
}

TEST(PollKey, ReturnsKeysOldestFirstAndSkipsTheBreakKey) {
  HeadlessHost host;
  Display display(host, host);
  EXPECT_EQ(poll_key(display), "") << "empty queue";
  for (const KeyPair key : {KeyPair{'a', 0}, KeyPair{0, 0}, KeyPair{'b', 0}, KeyPair{'c', 0}}) {
    display.keys.push(key);
  }
  EXPECT_EQ(poll_key(display), "a");
  EXPECT_EQ(poll_key(display), "b") << "the break key is dropped and the next key comes instead";
  EXPECT_EQ(poll_key(display), "c");
  EXPECT_EQ(poll_key(display), "");
  display.keys.push({0, 0});
  EXPECT_EQ(poll_key(display), "") << "a break key alone gives nothing";
}

TEST(KeyQueue, HoldsItsCapacityAndDropsNewKeysWhenFull) {
  KeyQueue queue;
  // The index doubles as the character code, to check the order. The cast wraps at 256, and the
  // popping loop applies the same cast, so the two still agree.
  for (std::size_t i = 0; i < KeyQueue::capacity; ++i) {
    ASSERT_TRUE(queue.push({static_cast<std::uint8_t>(i), 1}));
  }
  EXPECT_FALSE(queue.push({'X', 2})) << "full: the new key is refused";
  EXPECT_EQ(queue.dropped(), 1u);
  for (std::size_t i = 0; i < KeyQueue::capacity; ++i) {
    ASSERT_EQ(queue.pop(), (KeyPair{static_cast<std::uint8_t>(i), 1})) << "queued keys survive";
  }
  EXPECT_FALSE(queue.pop().has_value());
  EXPECT_TRUE(queue.push({'Y', 3})) << "room again after taking keys";
}

TEST(PollKey, ReadsRedirectedInputByteByByteAndEndsTheRunAtItsEnd) {
  HeadlessHost host;
  // The explicit length keeps the zero byte, where a plain C string would end. Redirected bytes
  // skip the key conversion: 0 does not start an extended key, and 0xfd, which is 253, is not
  // dropped as it would be from the queue.
  host.redirect_input(std::string("x\0\xfd", 3));
  Display display(host, host);
  display.keys.push({'q', 0});  // the queue is not used while input is redirected
  EXPECT_EQ(poll_key(display), "x");
  EXPECT_EQ(poll_key(display), std::string(1, '\0'));
  EXPECT_EQ(poll_key(display), "\xfd");
  EXPECT_EQ(testing::run_end_of([&] { poll_key(display); }), EndReason::input_exhausted)
      << "the end of input ends the run";
}

// A read of redirected input that must wait goes on asking the screen at every wake, so that its
// window keeps answering; keys typed there are not the program's input, and a window closed
// meanwhile ends the run as an end request rather than as the end of the input.
TEST(PollKey, RedirectedInputKeepsTheScreenAnsweringWhileItWaits) {
  struct WindowScreen : HeadlessScreen {
    InputWake input_wake() const override { return {-1, 10}; }
    HostStatus collect_input(const ScreenView&, KeyQueue& keys) override {
      // A key arrives at each ask, so a poll_key that took its result from the queue would return
      // "w" instead of "a".
      keys.push({'w', 0x11});  // typed in the window
      // A closed window stays closed.
      return ++asked >= close_at && close_at > 0 ? HostStatus::end_requested : HostStatus::running;
    }
    int asked = 0;
    int close_at = -1;
  };
  struct SlowInput : MemorySystem {
    bool wait_input_ready(const InputWake& wake) override {
      EXPECT_EQ(wake.timeout_ms, 10) << "the screen's wake is what the read waits on";
      return ++waits % 3 == 0;  // two wakes pass before each byte
    }
    int waits = 0;
  };
  WindowScreen screen;
  SlowInput system;
  system.redirect_input("ab");
  Display display(screen, system);
  EXPECT_EQ(poll_key(display), "a");
  EXPECT_EQ(screen.asked, 3) << "asked once by poll_key, then after each of the two empty wakes";
  EXPECT_EQ(system.waits, 3);
  display.keys = KeyQueue{};

  // With asked at 3, close_at becomes 6. Asks 4 and 5 are each followed by a wait that returns
  // false, and ask 6 ends the run before a sixth wait could report the byte as ready.
  screen.close_at = screen.asked + 3;  // closed while the read waits for "b"
  EXPECT_EQ(testing::run_end_of([&] { poll_key(display); }), EndReason::end_requested);
  EXPECT_EQ(system.read_input_byte(), 'b') << "the byte was never taken as a key";
}

TEST(PollKey, RedirectedInputThatNeedNotWaitIsReadAtOnce) {
  struct Screen : HeadlessScreen {
    HostStatus collect_input(const ScreenView&, KeyQueue&) override {
      ++asked;
      return HostStatus::running;
    }
    int asked = 0;
  } screen;
  struct Input : MemorySystem {
    bool wait_input_ready(const InputWake&) override {
      ADD_FAILURE() << "a screen with nothing to answer needs no wait";
      // Lets the read go on once the failure is recorded.
      return true;
    }
  } system;
  system.redirect_input("x");
  Display display(screen, system);
  EXPECT_EQ(poll_key(display), "x");
  EXPECT_EQ(testing::run_end_of([&] { poll_key(display); }), EndReason::input_exhausted);
  EXPECT_EQ(screen.asked, 3) << "once per key wait, and once more at the end of the input";
}

}  // namespace
}  // namespace rdot
