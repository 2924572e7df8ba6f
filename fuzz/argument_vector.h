// A fuzz input read as a command line: NUL bytes separate the arguments.
//
// Each argument is copied into a block of its own, exactly its length, so that the address
// sanitizer reports any read past an argument's end. An empty input is no arguments at all.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace rdot::fuzz {

class ArgumentVector {
 public:
  ArgumentVector(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= size; ++i) {
      if (i < size && data[i] != 0) continue;
      const std::size_t length = i - start;
      blocks_.push_back(std::make_unique<char[]>(length));
      std::copy(data + start, data + i, blocks_.back().get());
      args_.emplace_back(blocks_.back().get(), length);
      start = i + 1;
    }
  }

  const std::vector<std::string_view>& args() const { return args_; }

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::vector<std::string_view> args_;
};

}  // namespace rdot::fuzz
