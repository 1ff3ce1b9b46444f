// A bitonic sorting network of up to 128 keys in sixteen AVX-512 registers:
// each stage compares every key with one partner, the lesser to the lower
// place, by a permute (for partners in the same register), a minimum, a
// maximum and a blend. Compiled for AVX-512 function by function and run
// only where cpu_has_avx512().
#include "encode/cpu_dispatch.h"
#include "encode/search_order.h"

#if defined(ZELK_AVX512_BUILD)

#include <immintrin.h>

namespace search_order {

namespace {

// The AVX-512 intrinsics that pass an undefined register through the lanes
// a mask leaves out make GCC 12 warn that it may be used uninitialised; with
// every lane selected and a defined register to pass, they do the same.
ZELK_AVX512 inline __m512i permute(__m512i index, __m512i a) {
  return _mm512_mask_permutexvar_epi64(a, 0xff, index, a);
}
ZELK_AVX512 inline __m512i lesser(__m512i a, __m512i b) {
  return _mm512_mask_min_epu64(a, 0xff, a, b);
}
ZELK_AVX512 inline __m512i greater(__m512i a, __m512i b) {
  return _mm512_mask_max_epu64(a, 0xff, a, b);
}

// The keys in the reverse order of the lanes.
ZELK_AVX512 inline __m512i reversed(__m512i a) {
  return permute(_mm512_setr_epi64(7, 6, 5, 4, 3, 2, 1, 0), a);
}

// The lanes whose number has bit `high` set.
constexpr unsigned upper_lanes(int high) {
  unsigned lanes = 0;
  for (int l = 0; l < 8; ++l) lanes |= (l & high) != 0 ? 1u << l : 0u;
  return lanes;
}

// Each lane l against lane l ^ m of the same register (m below 8): the
// lesser to the lower lane. The lanes above their partners are those with
// the highest bit of m set.
template <int m>
ZELK_AVX512 inline __m512i within(__m512i a) {
  static_assert(m > 0 && m < 8, "a partner in the same register");
  const __m512i swapped =
      permute(_mm512_setr_epi64(0 ^ m, 1 ^ m, 2 ^ m, 3 ^ m, 4 ^ m, 5 ^ m, 6 ^ m, 7 ^ m), a);
  constexpr unsigned upper = upper_lanes(m >= 4 ? 4 : m >= 2 ? 2 : 1);
  return _mm512_mask_blend_epi64(static_cast<__mmask8>(upper), lesser(a, swapped),
                                 greater(a, swapped));
}

// A stage whose partners lie m apart by xor (every key of a block of 2m
// against the one m on, or, for a first stage, `mirror`, against its mirror
// in the block).
template <int registers, int m, bool mirror>
ZELK_AVX512 inline void stage(__m512i (&k)[registers]) {
  if constexpr (m < 8) {
    constexpr int partner = mirror ? 2 * m - 1 : m;
    for (int r = 0; r < registers; ++r) k[r] = within<partner>(k[r]);
  } else {
    constexpr int apart = m / 8;  // registers
    for (int r = 0; r < registers; ++r) {
      if (r & apart) continue;
      if (mirror) {
        // Register r against the mirror of the register 2 apart - 1 - r
        // within the block: lane l against lane 7 - l.
        const int other = r ^ (2 * apart - 1);
        const __m512i back = reversed(k[other]);
        const __m512i low = lesser(k[r], back);
        k[other] = reversed(greater(k[r], back));
        k[r] = low;
      } else {
        const int other = r + apart;
        const __m512i low = lesser(k[r], k[other]);
        k[other] = greater(k[r], k[other]);
        k[r] = low;
      }
    }
  }
}

template <int registers>
ZELK_AVX512 inline void sort_registers(__m512i (&k)[registers]) {
  // Blocks of 2, 4, 8, ... keys, each merge a mirror stage and then stages
  // of halving distance.
  stage<registers, 1, true>(k);
  stage<registers, 2, true>(k);
  stage<registers, 1, false>(k);
  stage<registers, 4, true>(k);
  stage<registers, 2, false>(k);
  stage<registers, 1, false>(k);
  if constexpr (registers >= 2) {
    stage<registers, 8, true>(k);
    stage<registers, 4, false>(k);
    stage<registers, 2, false>(k);
    stage<registers, 1, false>(k);
  }
  if constexpr (registers >= 4) {
    stage<registers, 16, true>(k);
    stage<registers, 8, false>(k);
    stage<registers, 4, false>(k);
    stage<registers, 2, false>(k);
    stage<registers, 1, false>(k);
  }
  if constexpr (registers >= 8) {
    stage<registers, 32, true>(k);
    stage<registers, 16, false>(k);
    stage<registers, 8, false>(k);
    stage<registers, 4, false>(k);
    stage<registers, 2, false>(k);
    stage<registers, 1, false>(k);
  }
  if constexpr (registers >= 16) {
    stage<registers, 64, true>(k);
    stage<registers, 32, false>(k);
    stage<registers, 16, false>(k);
    stage<registers, 8, false>(k);
    stage<registers, 4, false>(k);
    stage<registers, 2, false>(k);
    stage<registers, 1, false>(k);
  }
}

// The keys past `count` are the greatest, so that they sort last.
template <int registers>
ZELK_AVX512 inline void sort_in(std::uint64_t* keys, std::size_t count) {
  __m512i k[registers];
  for (int r = 0; r < registers; ++r) {
    const std::size_t at = 8 * static_cast<std::size_t>(r);
    const auto present = static_cast<__mmask8>(count >= at + 8 ? 0xff
                                               : count > at    ? (1u << (count - at)) - 1
                                                               : 0);
    k[r] = _mm512_mask_loadu_epi64(_mm512_set1_epi64(-1), present, keys + at);
  }
  sort_registers<registers>(k);
  for (int r = 0; r < registers; ++r) {
    _mm512_storeu_si512(keys + 8 * static_cast<std::size_t>(r), k[r]);
  }
}

}  // namespace

ZELK_AVX512 void sort_avx512(std::uint64_t* keys, std::size_t count) {
  if (count <= 8) {
    sort_in<1>(keys, count);
  } else if (count <= 16) {
    sort_in<2>(keys, count);
  } else if (count <= 32) {
    sort_in<4>(keys, count);
  } else if (count <= 64) {
    sort_in<8>(keys, count);
  } else {
    sort_in<16>(keys, count);
  }
}

}  // namespace search_order

#endif
