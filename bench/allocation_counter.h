// Counts the calls to the global allocation functions of this binary, which
// allocation_counter.cpp replaces with counting versions over malloc and free. A benchmark reads
// the count before and after the code it watches; the difference is the allocations that code made.
#pragma once

#include <cstdint>

namespace rdot::bench {

// Allocations (every form of operator new) since the program started.
std::uint64_t allocations_so_far();

}  // namespace rdot::bench
