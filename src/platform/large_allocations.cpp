// Large allocations on transparent huge pages, for programs that link this file.
//
// This replaces the global operator new and delete. A block of at least 4 MiB gets its own
// anonymous mapping, 2 MiB-aligned and marked MADV_HUGEPAGE, so that a picture's buffers fault in
// 2 MiB at a time instead of 4 KiB (measured: a 4K stereogram's page faults fall from about 12,000
// to 4,500 and its system time by half). Smaller blocks, and any block whose mapping fails, come
// from malloc as before. A huge block starts on a 2 MiB boundary and is listed in a small table;
// delete looks in the table only for pointers on such a boundary. The last huge block freed is
// kept as a spare for the next one that fits (a picture after its input file): its pages are
// already in place, so the kernel does not clear fresh ones while the workers wait on them.
#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>

namespace {

constexpr std::size_t huge_page = std::size_t{2} << 20;
constexpr std::size_t smallest_huge_block = std::size_t{4} << 20;
constexpr int table_size = 256;

struct Mapping {
  void* block = nullptr;  // what new returned (2 MiB-aligned)
  void* start = nullptr;  // what mmap returned
  std::size_t length = 0;
  std::size_t usable = 0;  // bytes from block on, a multiple of the huge page
};

// Under a cap on the address space (ulimit -v), the malloc arena that glibc gives each new
// thread reserves 64 MiB of it, used or not: 15 threads took 1 GB before the picture had any.
// Each thread's stack reserves the stack limit too (8 MiB), where the workers use a few pages.
// With one arena for all and 1 MiB stacks, the cap is spent on the picture. Set before main, so
// before any thread.
const bool threads_fit_the_cap = [] {
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return false;
  ::mallopt(M_ARENA_MAX, 1);
  pthread_attr_t attributes;
  if (::pthread_getattr_default_np(&attributes) == 0) {
    std::size_t stack = 0;
    constexpr std::size_t enough = std::size_t{1} << 20;
    if (::pthread_attr_getstacksize(&attributes, &stack) == 0 && stack > enough &&
        ::pthread_attr_setstacksize(&attributes, enough) == 0) {
      ::pthread_setattr_default_np(&attributes);
    }
    ::pthread_attr_destroy(&attributes);
  }
  return true;
}();

std::mutex table_lock;
Mapping table[table_size];
Mapping spare;  // a freed huge block still mapped, or none

// Lists m in the table; false when it is full. Called with table_lock held.
bool list(const Mapping& m) {
  for (Mapping& entry : table) {
    if (entry.block == nullptr) {
      entry = m;
      return true;
    }
  }
  return false;
}

// The spare block when it holds size bytes (taken from the spare slot), else nullptr.
void* take_spare(std::size_t size) {
  const std::lock_guard<std::mutex> guard(table_lock);
  if (spare.block == nullptr || spare.usable < size || !list(spare)) return nullptr;
  void* block = spare.block;
  spare = Mapping{};
  return block;
}

void* map_huge(std::size_t size) {
  const std::size_t rounded = (size + huge_page - 1) & ~(huge_page - 1);
  const std::size_t length = rounded + huge_page;  // room to align
  void* start = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (start == MAP_FAILED) return nullptr;
  const auto address = reinterpret_cast<std::uintptr_t>(start);
  void* block = reinterpret_cast<void*>((address + huge_page - 1) & ~(huge_page - 1));
  ::madvise(block, rounded, MADV_HUGEPAGE);  // a hint: without it the block still works
  {
    const std::lock_guard<std::mutex> guard(table_lock);
    if (list({block, start, length, rounded})) return block;
  }
  ::munmap(start, length);  // table full: leave this one to malloc
  return nullptr;
}

// True when p was a huge block (now the spare, or unmapped).
bool unmap_huge(void* p) {
  if ((reinterpret_cast<std::uintptr_t>(p) & (huge_page - 1)) != 0) return false;
  Mapping found;
  {
    const std::lock_guard<std::mutex> guard(table_lock);
    for (Mapping& m : table) {
      if (m.block == p) {
        found = m;
        m = Mapping{};
        break;
      }
    }
    if (found.block == nullptr) return false;
    if (spare.block == nullptr) {
      spare = found;
      return true;
    }
  }
  ::munmap(found.start, found.length);
  return true;
}

void* allocate(std::size_t size) {
  if (size >= smallest_huge_block) {
    if (void* p = take_spare(size)) return p;
    if (void* p = map_huge(size)) return p;
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

void release(void* p) noexcept {
  if (p != nullptr && !unmap_huge(p)) std::free(p);
}

}  // namespace

void* operator new(std::size_t size) {
  return allocate(size);
}
void* operator new[](std::size_t size) {
  return allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept {
  release(p);
}
void operator delete[](void* p) noexcept {
  release(p);
}
void operator delete(void* p, std::size_t) noexcept {
  release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  release(p);
}
