// The preparation's inner loop compiled for AVX2 (sixteen 16-bit products a
// step in place of eight), run only where the processor has it.
#include "convert/weighted_sum.h"

#if defined(__x86_64__) && defined(__GNUC__)

bool weighted_sum_avx2_available() {
  return __builtin_cpu_supports("avx2");
}

__attribute__((target("avx2"))) std::int64_t weighted_sum_avx2(const std::int16_t* high,
                                                               const std::int16_t* low,
                                                               const std::int16_t* x,
                                                               std::size_t taps) {
  return weighted_sum_portable(high, low, x, taps);
}

#else

bool weighted_sum_avx2_available() {
  return false;
}

// Never called: weighted_sum_avx2_available() is false on this platform.
std::int64_t weighted_sum_avx2(const std::int16_t* high, const std::int16_t* low,
                               const std::int16_t* x, std::size_t taps) {
  return weighted_sum_portable(high, low, x, taps);
}

#endif
