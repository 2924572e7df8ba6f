// Reads a fuzzer's input front to back as small fixed-size fields, so that seed inputs can be
// written by hand (fuzz/make_seeds.py). Integers are little-endian; past the end every field
// reads as zero and every string as empty.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

class ByteReader {
 public:
  ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  bool empty() const { return at_ >= size_; }

  std::uint8_t u8() { return at_ < size_ ? data_[at_++] : 0; }
  std::uint16_t u16() { return static_cast<std::uint16_t>(u8() | u8() << 8); }
  std::int16_t i16() { return static_cast<std::int16_t>(u16()); }
  std::uint32_t u32() { return u16() | static_cast<std::uint32_t>(u16()) << 16; }
  std::uint64_t u64() { return u32() | static_cast<std::uint64_t>(u32()) << 32; }

  // A length byte, then up to that many bytes.
  std::string text() {
    const std::size_t length = u8();
    const std::size_t taken = std::min(length, size_ - std::min(at_, size_));
    std::string bytes(reinterpret_cast<const char*>(data_) + std::min(at_, size_), taken);
    at_ += taken;
    return bytes;
  }

  // Any double, NaNs and infinities included, from its bit pattern.
  double raw_double() {
    const std::uint64_t bits = u64();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};
