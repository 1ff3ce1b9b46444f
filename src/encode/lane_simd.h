// What the AVX2 and AVX-512 lanes (lane_encoder_*.cpp) share: the samples
// turned into registers of one step's lanes, and the codes stored back.
#pragma once

#include "encode/cpu_dispatch.h"

#if defined(ZELK_AVX2_BUILD)

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace lanes {

// Sixteen samples of each of sixteen lanes, turned into sixteen registers
// of one sample per lane: rows[l] holds lane l's samples, out[t] step t's.
ZELK_AVX2 inline void transpose_16x16(const __m256i* rows, __m256i* out) {
  __m256i a[16];
  __m256i b[16];
  for (std::size_t k = 0; k < 8; ++k) {
    a[2 * k] = _mm256_unpacklo_epi16(rows[2 * k], rows[2 * k + 1]);
    a[2 * k + 1] = _mm256_unpackhi_epi16(rows[2 * k], rows[2 * k + 1]);
  }
  for (std::size_t m = 0; m < 4; ++m) {
    for (std::size_t h = 0; h < 2; ++h) {
      b[4 * m + 2 * h] = _mm256_unpacklo_epi32(a[4 * m + h], a[4 * m + 2 + h]);
      b[4 * m + 2 * h + 1] = _mm256_unpackhi_epi32(a[4 * m + h], a[4 * m + 2 + h]);
    }
  }
  for (std::size_t g = 0; g < 2; ++g) {
    for (std::size_t q = 0; q < 4; ++q) {
      a[8 * g + 2 * q] = _mm256_unpacklo_epi64(b[8 * g + q], b[8 * g + 4 + q]);
      a[8 * g + 2 * q + 1] = _mm256_unpackhi_epi64(b[8 * g + q], b[8 * g + 4 + q]);
    }
  }
  for (std::size_t e = 0; e < 8; ++e) {
    out[e] = _mm256_permute2x128_si256(a[e], a[8 + e], 0x20);
    out[8 + e] = _mm256_permute2x128_si256(a[e], a[8 + e], 0x31);
  }
}

// The high 64 bits of `two` to `to`.
ZELK_AVX2 inline void store_high(std::uint8_t* to, __m128i two) {
  const auto high = static_cast<std::uint64_t>(_mm_extract_epi64(two, 1));
  std::memcpy(to, &high, sizeof high);
}

}  // namespace lanes

#endif
