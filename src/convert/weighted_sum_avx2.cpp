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

SlidingSums sliding_sums_for_cpu() {
#if defined(ZELK_AVX2_BUILD)
  if (cpu_has_avx2()) return sliding_sums_avx2;
#endif
  return sliding_sums_portable;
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

// Sums j .. j + 15 together: for each pair of taps t, t + 1, the samples
// x[j + t], x[j + t + 1] of each sum side by side (unpacking two loads, one a
// sample on), times the pair's high and low parts (vpmaddwd). Unpacking works
// within each 128-bit half, so `first` gathers sums j .. j + 3 and j + 8 ..
// j + 11, `second` the others. The high parts' sizes sum to under 2^16 and
// the low parts are -128..127, so with at most 256 taps no lane overflows.
namespace {

// Two 16-bit weights as the 32-bit lane vpmaddwd pairs them in, the first low.
int pair_of(const std::int16_t* w) {
  return static_cast<int>(static_cast<std::uint32_t>(static_cast<std::uint16_t>(w[0])) |
                          static_cast<std::uint32_t>(static_cast<std::uint16_t>(w[1])) << 16);
}

}  // namespace

ZELK_AVX2 void sliding_sums_avx2(const std::int16_t* high, const std::int16_t* low,
                                 const std::int16_t* x, std::size_t taps, std::size_t count,
                                 std::int64_t* sums) {
  std::size_t j = 0;
  for (; j + 16 <= count; j += 16) {
    __m256i high_first = _mm256_setzero_si256();
    __m256i high_second = _mm256_setzero_si256();
    __m256i low_first = _mm256_setzero_si256();
    __m256i low_second = _mm256_setzero_si256();
    for (std::size_t t = 0; t < taps; t += 2) {
      const __m256i at = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + j + t));
      const __m256i on = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + j + t + 1));
      const __m256i first = _mm256_unpacklo_epi16(at, on);
      const __m256i second = _mm256_unpackhi_epi16(at, on);
      const __m256i h = _mm256_set1_epi32(pair_of(high + t));
      const __m256i l = _mm256_set1_epi32(pair_of(low + t));
      high_first = _mm256_add_epi32(high_first, _mm256_madd_epi16(first, h));
      high_second = _mm256_add_epi32(high_second, _mm256_madd_epi16(second, h));
      low_first = _mm256_add_epi32(low_first, _mm256_madd_epi16(first, l));
      low_second = _mm256_add_epi32(low_second, _mm256_madd_epi16(second, l));
    }
    alignas(32) std::int32_t hf[8];
    alignas(32) std::int32_t hs[8];
    alignas(32) std::int32_t lf[8];
    alignas(32) std::int32_t ls[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(hf), high_first);
    _mm256_store_si256(reinterpret_cast<__m256i*>(hs), high_second);
    _mm256_store_si256(reinterpret_cast<__m256i*>(lf), low_first);
    _mm256_store_si256(reinterpret_cast<__m256i*>(ls), low_second);
    for (std::size_t k = 0; k < 4; ++k) {
      sums[j + k] = static_cast<std::int64_t>(hf[k]) * 256 + lf[k];
      sums[j + 4 + k] = static_cast<std::int64_t>(hs[k]) * 256 + ls[k];
      sums[j + 8 + k] = static_cast<std::int64_t>(hf[4 + k]) * 256 + lf[4 + k];
      sums[j + 12 + k] = static_cast<std::int64_t>(hs[4 + k]) * 256 + ls[4 + k];
    }
  }
  for (; j < count; ++j) sums[j] = weighted_sum_avx2(high, low, x + j, taps);
}

#endif
