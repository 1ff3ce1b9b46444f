// The preparation's inner loop: a sum of 16-bit samples, each weighted by
// 256 x high + low (see prepare.h), in integers. The products of the high
// parts and of the low parts are summed in 32 bits over runs of 256 taps,
// which cannot overflow when the low parts are -128..127 and the sizes of the
// high parts sum to under 2^16 (nor can any sum over some of the taps), then
// in 64 bits. Written so that compilers vectorise it (16-bit products summed
// in pairs into 32 bits); the AVX2 twin (weighted_sum_avx2.cpp) does the same
// in AVX2 registers, and integer sums that cannot overflow give the same
// result in any order, so both give the same bytes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "encode/cpu_dispatch.h"

// The number of taps is a multiple of `tap_group`, so that the vectorised
// loop leaves no remainder to finish one tap at a time.
constexpr std::size_t tap_group = 16;

inline std::int64_t weighted_sum_portable(const std::int16_t* high, const std::int16_t* low,
                                          const std::int16_t* x, std::size_t taps) {
  std::int64_t total = 0;
  for (std::size_t from = 0; from < taps; from += 256) {
    const std::size_t to = std::min(taps, from + 256);
    std::int32_t high_sum = 0;
    std::int32_t low_sum = 0;
    for (std::size_t k = from; k < to; ++k) {
      high_sum += high[k] * x[k];
      low_sum += low[k] * x[k];
    }
    total += std::int64_t{high_sum} * 256 + low_sum;
  }
  return total;
}

// The weighted sum, as the preparation calls it: the portable loop, or its
// AVX2 twin, picked once by the CPU (encode/cpu_dispatch.h).
using WeightedSum = std::int64_t (*)(const std::int16_t* high, const std::int16_t* low,
                                     const std::int16_t* x, std::size_t taps);

#if defined(ZELK_AVX2_BUILD)
// The same sum in AVX2, exactly; only where cpu_has_avx2().
std::int64_t weighted_sum_avx2(const std::int16_t* high, const std::int16_t* low,
                               const std::int16_t* x, std::size_t taps);
#endif

// weighted_sum_avx2 where this build and this CPU run it, else the portable loop.
WeightedSum weighted_sum_for_cpu();

// The same weights slid along the samples: sums[j] is the weighted sum of
// x[j] .. x[j + taps - 1], for j < count, with at most 256 taps (one run).
// The half-band filter takes its outputs so, a few hundred at a time.
using SlidingSums = void (*)(const std::int16_t* high, const std::int16_t* low,
                             const std::int16_t* x, std::size_t taps, std::size_t count,
                             std::int64_t* sums);

inline void sliding_sums_portable(const std::int16_t* high, const std::int16_t* low,
                                  const std::int16_t* x, std::size_t taps, std::size_t count,
                                  std::int64_t* sums) {
  for (std::size_t j = 0; j < count; ++j) sums[j] = weighted_sum_portable(high, low, x + j, taps);
}

#if defined(ZELK_AVX2_BUILD)
// Sixteen sums at a time, the taps in pairs; only where cpu_has_avx2().
void sliding_sums_avx2(const std::int16_t* high, const std::int16_t* low, const std::int16_t* x,
                       std::size_t taps, std::size_t count, std::int64_t* sums);
#endif

SlidingSums sliding_sums_for_cpu();
