// The two doors with no outside world behind them, for the headless renderer and the tests.
//
// HeadlessScreen has no window: the screen lives only in the display's memory, it never paces the
// drawing, its keys are whatever the caller queued, and a key wait with no key left stops the run
// (HostStatus::no_more_input). MemorySystem has a fixed clock, standard input scripted as bytes
// and standard output captured in memory. HeadlessHost is both in one object.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "display/screen_backend.h"
#include "display/system.h"

namespace rdot {

class HeadlessScreen : public ScreenBackend {
 public:
  // Makes the graphics screen unavailable, as on a machine without a display.
  void set_graphics_available(bool available) { graphics_available_ = available; }

  bool open_graphics_screen() override { return graphics_available_; }
  void present(const ScreenView&) override {}
  HostStatus drawing_progress(const ScreenView&, KeyQueue&) override { return HostStatus::running; }
  HostStatus collect_input(const ScreenView&, KeyQueue&) override { return HostStatus::running; }
  HostStatus wait_for_input(const ScreenView&, KeyQueue&) override {
    return HostStatus::no_more_input;
  }

 private:
  bool graphics_available_ = true;
};

class MemorySystem : public System {
 public:
  explicit MemorySystem(ClockReading clock = {}) : clock_(clock) {}

  // Standard input as a script of bytes (redirected input).
  void redirect_input(std::string bytes) {
    input_ = std::move(bytes);
    input_redirected_ = true;
  }
  // Captured standard output counts as redirected.
  void set_output_redirected(bool redirected) { output_redirected_ = redirected; }
  // Whether the streams that are not redirected stand for terminals (they do unless told).
  void set_terminals(bool terminals) { terminals_ = terminals; }
  // Standard output takes at most this many bytes more, as a disk that fills up: the write that
  // does not fit keeps what fits and fails, and so does every write after it.
  void limit_output(std::size_t bytes) { output_room_ = bytes; }

  const std::string& output() const { return output_; }
  int terminal_key_waits() const { return terminal_key_waits_; }

  ClockReading local_time() override { return clock_; }
  bool input_redirected() const override { return input_redirected_; }
  bool output_redirected() const override { return output_redirected_; }
  bool streams_are_terminals() const override {
    return terminals_ && !input_redirected_ && !output_redirected_;
  }
  int read_input_byte() override {
    if (input_position_ >= input_.size()) return -1;
    return static_cast<unsigned char>(input_[input_position_++]);
  }
  bool wait_input_ready(const InputWake&) override { return true; }  // the script never blocks
  bool write_output(std::string_view bytes) override {
    const std::size_t taken = std::min(bytes.size(), output_room_);
    output_.append(bytes.substr(0, taken));
    output_room_ -= taken;
    return taken == bytes.size();
  }
  void wait_terminal_key() override { ++terminal_key_waits_; }

 private:
  ClockReading clock_;
  bool input_redirected_ = false;
  bool output_redirected_ = false;
  bool terminals_ = true;
  std::string input_;
  std::size_t input_position_ = 0;
  std::string output_;
  std::size_t output_room_ = static_cast<std::size_t>(-1);
  int terminal_key_waits_ = 0;
};

// Both headless doors in one object: Display(host, host).
class HeadlessHost : public HeadlessScreen, public MemorySystem {
 public:
  explicit HeadlessHost(ClockReading clock = {}) : MemorySystem(clock) {}
};

}  // namespace rdot
