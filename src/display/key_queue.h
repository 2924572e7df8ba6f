// The keyboard queue: typed keys as (character code, scan code) pairs in the form of the PC
// keyboard BIOS, oldest first. The screen backend fills it at any time; only poll_key empties it.
//
// Capacity: 256 keys. When the queue is full a newly typed key is dropped and counted, as a PC's
// keyboard buffer drops keys when full; the keys already queued are never overwritten.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace rdot {

struct KeyPair {
  std::uint8_t character = 0;
  std::uint8_t scan = 0;
  friend bool operator==(const KeyPair&, const KeyPair&) = default;
};

class KeyQueue {
 public:
  static constexpr std::size_t capacity = 256;

  // Appends a key. Returns false, and drops the key, when the queue is full.
  bool push(KeyPair key) {
    if (size_ == capacity) {
      ++dropped_;
      return false;
    }
    keys_[(head_ + size_) % capacity] = key;
    ++size_;
    return true;
  }

  // Removes and returns the oldest key; nothing when the queue is empty.
  std::optional<KeyPair> pop() {
    if (size_ == 0) return std::nullopt;
    const KeyPair key = keys_[head_];
    head_ = (head_ + 1) % capacity;
    --size_;
    return key;
  }

  void clear() { head_ = size_ = 0; }
  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  // Keys dropped because the queue was full, over the queue's life.
  std::uint64_t dropped() const { return dropped_; }

 private:
  std::array<KeyPair, capacity> keys_{};
  std::size_t head_ = 0;
  std::size_t size_ = 0;
  std::uint64_t dropped_ = 0;
};

}  // namespace rdot
