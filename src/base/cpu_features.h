// Which optional instruction sets the program may use. The build targets the x86-64 baseline
// (SSE2); a few hot loops are compiled a second time for AVX2 and chosen by this at run time, so
// every path gives the same bytes. RDOT_CPU=baseline in the environment keeps to the baseline
// paths: the tests run the pictures both ways on a processor that has AVX2.
#pragma once

#include <cstdlib>
#include <string_view>

namespace rdot {

// True where the processor has AVX2 (with POPCNT, which every AVX2 processor has) and the
// environment does not ask for the baseline. Worked out once.
inline bool cpu_has_avx2() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  static const bool has = [] {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") == 0 || __builtin_cpu_supports("popcnt") == 0) return false;
    const char* choice = std::getenv("RDOT_CPU");
    return choice == nullptr || std::string_view(choice) != "baseline";
  }();
  return has;
#else
  return false;
#endif
}

}  // namespace rdot
