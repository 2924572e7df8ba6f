// A host with no window and no outside world: the screen lives only in memory, the clock is fixed,
// the keys are whatever the caller queued, and a key wait with no key left stops the run
// (HostStatus::no_more_input). Standard input and output can be scripted and captured. It never
// paces the drawing. The headless renderer and the tests run the program on it.
#pragma once

#include <cstdint>
#include <string>

#include "display/host.h"

namespace rdot {

class HeadlessHost : public Host {
 public:
  explicit HeadlessHost(ClockReading clock = {}) : clock_(clock) {}

  // Makes the graphics screen unavailable, as on a machine without a display.
  void set_graphics_available(bool available) { graphics_available_ = available; }
  // Standard input as a script of bytes (redirected input).
  void redirect_input(std::string bytes) {
    input_ = std::move(bytes);
    input_redirected_ = true;
  }
  // Captured standard output counts as redirected.
  void set_output_redirected(bool redirected) { output_redirected_ = redirected; }
  // Whether the streams that are not redirected stand for terminals (they do unless told).
  void set_terminals(bool terminals) { terminals_ = terminals; }

  const std::string& output() const { return output_; }
  int terminal_key_waits() const { return terminal_key_waits_; }

  bool open_graphics_screen() override { return graphics_available_; }
  void present(const Display&) override {}
  HostStatus drawing_progress(const Display&, KeyQueue&) override { return HostStatus::running; }
  HostStatus collect_input(KeyQueue&) override { return HostStatus::running; }
  HostStatus wait_for_input(KeyQueue&) override { return HostStatus::no_more_input; }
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
  void write_output(std::string_view bytes) override { output_.append(bytes); }
  void wait_terminal_key() override { ++terminal_key_waits_; }

 private:
  ClockReading clock_;
  bool graphics_available_ = true;
  bool input_redirected_ = false;
  bool output_redirected_ = false;
  bool terminals_ = true;
  std::string input_;
  std::size_t input_position_ = 0;
  std::string output_;
  int terminal_key_waits_ = 0;
};

}  // namespace rdot
