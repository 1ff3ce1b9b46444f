// The split of the candidates in AVX2 registers, eight at a time: each side's
// lanes gathered to the front of a register by a permutation chosen by the
// mask of its lanes, and stored whole. Compiled for AVX2 function by function
// and run only where the CPU has it.
#include "encode/cpu_dispatch.h"
#include "encode/search_compress.h"
#include "encode/search_partition.h"

#if defined(ZELK_AVX2_BUILD)

#include <immintrin.h>

#include <algorithm>

namespace search_partition {

using search_compress::gathers;

ZELK_AVX2 inline __m256i load(const void* p) {
  return _mm256_loadu_si256(static_cast<const __m256i*>(p));
}

ZELK_AVX2 inline void store(void* p, __m256i v) {
  _mm256_storeu_si256(static_cast<__m256i*>(p), v);
}

// The eight lanes' numbers, as 16 bits each, into `to`.
ZELK_AVX2 inline void store_numbers(std::uint16_t* to, __m256i numbers) {
  const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(numbers, numbers), 0x08);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm256_castsi256_si128(packed));
}

ZELK_AVX2 void split_avx2(Split& split) {
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  // The least cost: lanes past the last candidate count as the greatest.
  __m256i lowest = _mm256_set1_epi32(-1);
  for (std::size_t i = 0; i < split.count; i += 8) {
    const __m256i absent = _mm256_cmpgt_epi32(
        _mm256_add_epi32(lanes, _mm256_set1_epi32(1)),
        _mm256_set1_epi32(static_cast<int>(std::min<std::size_t>(split.count - i, 8))));
    lowest = _mm256_min_epu32(lowest, _mm256_or_si256(load(split.costs + i), absent));
  }
  __m128i low = _mm_min_epu32(_mm256_castsi256_si128(lowest), _mm256_extracti128_si256(lowest, 1));
  low = _mm_min_epu32(low, _mm_shuffle_epi32(low, 0x4e));
  low = _mm_min_epu32(low, _mm_shuffle_epi32(low, 0xb1));
  split.least = static_cast<std::uint32_t>(_mm_cvtsi128_si32(low));
  std::size_t in_front = 0;
  std::size_t in_rest = 0;
  const __m256i least = _mm256_set1_epi32(static_cast<int>(split.least));
  const __m256i bound = _mm256_set1_epi32(static_cast<int>(split.bound));
  const __m256i below_limit = _mm256_set1_epi32(static_cast<int>(split.limit - 1));
  for (std::size_t i = 0; i < split.count; i += 8) {
    const __m256i cost = _mm256_sub_epi32(load(split.costs + i), least);
    // Unsigned comparisons: x <= y exactly when min(x, y) == x.
    const __m256i within = _mm256_cmpeq_epi32(_mm256_min_epu32(cost, bound), cost);
    const __m256i reach = _mm256_cmpeq_epi32(_mm256_min_epu32(cost, below_limit), cost);
    const auto present = (1u << std::min<std::size_t>(split.count - i, 8)) - 1;
    const auto front_mask =
        static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(within))) & present;
    const auto rest_mask = static_cast<unsigned>(_mm256_movemask_ps(
                               _mm256_castsi256_ps(_mm256_andnot_si256(within, reach)))) &
                           present;
    const __m256i numbers = _mm256_add_epi32(lanes, _mm256_set1_epi32(static_cast<int>(i)));
    const __m256i to_front = load(gathers.lane[front_mask]);
    const __m256i to_rest = load(gathers.lane[rest_mask]);
    const __m256i states = _mm256_permutevar8x32_epi32(load(split.states + i), to_front);
    store(split.front_signals + in_front,
          _mm256_sub_epi32(_mm256_and_si256(states, _mm256_set1_epi32(4095)),
                           _mm256_set1_epi32(2048)));
    store(split.front_step_indices + in_front, _mm256_srli_epi32(states, 12));
    store_numbers(split.front + in_front, _mm256_permutevar8x32_epi32(numbers, to_front));
    store_numbers(split.rest + in_rest, _mm256_permutevar8x32_epi32(numbers, to_rest));
    in_front += static_cast<std::size_t>(__builtin_popcount(front_mask));
    in_rest += static_cast<std::size_t>(__builtin_popcount(rest_mask));
  }
  split.in_front = in_front;
  split.in_rest = in_rest;
}

}  // namespace search_partition

#endif
