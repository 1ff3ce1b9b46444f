// The preparation's inner loop in AVX2 registers, run only where the
// processor has it: sixteen taps a step, the high and the low parts' products
// summed in pairs (vpmaddwd) into eight 32-bit lanes each, both sets of lanes
// reduced together at the end of each run of 256 taps. Every lane holds a
// sum over some of the taps, which the bounds of weighted_sum.h keep within
// 32 bits as they do the whole sum, so it gives weighted_sum_portable's
// result exactly (the tests compare the two).
#include "convert/weighted_sum.h"

WeightedSum weighted_sum_for_cpu() {
#if defined(ZELK_AVX2_BUILD)
  if (cpu_has_avx2()) return weighted_sum_avx2;
#endif
  return weighted_sum_portable;
}

#if defined(ZELK_AVX2_BUILD)

#include <immintrin.h>

ZELK_AVX2 std::int64_t weighted_sum_avx2(const std::int16_t* high, const std::int16_t* low,
                                         const std::int16_t* x, std::size_t taps) {
  std::int64_t total = 0;
  for (std::size_t from = 0; from < taps; from += 256) {
    const std::size_t to = std::min(taps, from + 256);
    __m256i high_sums = _mm256_setzero_si256();
    __m256i low_sums = _mm256_setzero_si256();
    for (std::size_t k = from; k < to; k += tap_group) {
      const __m256i samples = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + k));
      const __m256i h = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(high + k));
      const __m256i l = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(low + k));
      high_sums = _mm256_add_epi32(high_sums, _mm256_madd_epi16(h, samples));
      low_sums = _mm256_add_epi32(low_sums, _mm256_madd_epi16(l, samples));
    }
    // Lanes 0-1 and 4-5 of the pairwise sums hold the high parts', 2-3 and
    // 6-7 the low parts'; then one high and one low sum.
    const __m256i pairs = _mm256_hadd_epi32(high_sums, low_sums);
    const __m128i halves =
        _mm_add_epi32(_mm256_castsi256_si128(pairs), _mm256_extracti128_si256(pairs, 1));
    const __m128i sums = _mm_hadd_epi32(halves, halves);
    total += std::int64_t{_mm_cvtsi128_si32(sums)} * 256 + _mm_extract_epi32(sums, 1);
  }
  return total;
}

#endif
