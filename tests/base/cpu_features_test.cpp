// The run-time choice of the AVX2 paths: the processor's answer, unless the environment asks for
// the baseline (the suites run the pictures both ways).
#include "base/cpu_features.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace rdot {
namespace {

TEST(CpuFeatures, AvxTwoOnlyWhereTheProcessorHasItAndTheBaselineIsNotAskedFor) {
  const char* choice = std::getenv("RDOT_CPU");
  const bool baseline = choice != nullptr && std::string_view(choice) == "baseline";
#if defined(__x86_64__)
  __builtin_cpu_init();
  const bool processor =
      __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("popcnt") != 0;
#else
  const bool processor = false;
#endif
  EXPECT_EQ(cpu_has_avx2(), processor && !baseline);
}

}  // namespace
}  // namespace rdot
