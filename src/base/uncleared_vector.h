// Vectors of trivial values that are filled right after they are sized: resize leaves the new
// values as they are instead of clearing them, so a large buffer about to be overwritten is
// written once, not twice (and a block fresh from the system, zero already, is not cleared again).
#pragma once

#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace rdot {

// std::allocator, except that value-initialising an element default-initialises it (no zeroing
// for trivial types). Constructing from a value (vector(n, v), assign, push_back) is unchanged.
template <typename T>
class UnclearedAllocator : public std::allocator<T> {
 public:
  using value_type = T;
  template <typename U>
  struct rebind {
    using other = UnclearedAllocator<U>;
  };
  UnclearedAllocator() = default;
  template <typename U>
  UnclearedAllocator(const UnclearedAllocator<U>&) noexcept {}

  template <typename U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    std::construct_at(p, std::forward<Args>(args)...);
  }
};

template <typename T>
using UnclearedVector = std::vector<T, UnclearedAllocator<T>>;

}  // namespace rdot
