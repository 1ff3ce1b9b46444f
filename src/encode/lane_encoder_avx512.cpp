// The lanes in AVX-512 registers: thirty-two 16-bit lanes a register, two
// registers side by side. A step size is one two-table permute of the
// 49-entry table, the greedy bits are three comparisons into mask registers
// with the subtractions they select, and the index move one permute of the
// eight moves: about a third of the AVX2 step's instructions for as many
// lanes. Twice the AVX2 pass's lanes, since one register's chain of
// dependent operations leaves most of the machine idle. Compiled for
// AVX-512 function by function and run only where cpu_has_avx512().
#include "encode/lane_encoder.h"

#if defined(ZELK_AVX512_BUILD)

#include <immintrin.h>

#include <algorithm>

#include "encode/lane_simd.h"

namespace lanes {

namespace {

constexpr std::size_t width = 32;  // 16-bit lanes a register
constexpr std::size_t registers = avx512_lanes / width;
static_assert(registers * width == avx512_lanes, "whole registers of lanes");

struct Tables {
  __m512i low;     // step_table[0..31]
  __m512i high;    // step_table[32..48], then 48's repeated
  __m512i adjust;  // index_adjust[m & 7] for each m < 32
};

ZELK_AVX512 Tables make_tables() {
  alignas(64) std::int16_t low[width];
  alignas(64) std::int16_t high[width];
  alignas(64) std::int16_t adjust[width];
  for (std::size_t i = 0; i < width; ++i) {
    low[i] = step_table[i];
    high[i] = step_table[std::min<std::size_t>(width + i, step_count - 1)];
    adjust[i] = static_cast<std::int16_t>(int{index_adjust[i % 8]});
  }
  return {_mm512_load_si512(low), _mm512_load_si512(high), _mm512_load_si512(adjust)};
}

struct Lanes {
  __m512i predictor;
  __m512i index;
};

// One code in each of thirty-two lanes, as the AVX2 step: the greedy bits of
// |x - p| less an eighth of the step, against the whole, half and quarter
// step in turn, each taken off what is left when reached. Returns the codes,
// one a 16-bit lane.
ZELK_AVX512 inline __m512i encode_step(Lanes& lanes, __m512i x, const Tables& t) {
  const __m512i s = _mm512_permutex2var_epi16(t.low, lanes.index, t.high);
  const __m512i half = _mm512_srli_epi16(s, 1);
  const __m512i quarter = _mm512_srli_epi16(s, 2);
  const __m512i d = _mm512_sub_epi16(x, lanes.predictor);
  const __mmask32 down = _mm512_movepi16_mask(d);
  __m512i r = _mm512_sub_epi16(_mm512_abs_epi16(d), _mm512_srli_epi16(s, 3));
  const __mmask32 bit4 = _mm512_cmpge_epi16_mask(r, s);
  r = _mm512_mask_sub_epi16(r, bit4, r, s);
  const __mmask32 bit2 = _mm512_cmpge_epi16_mask(r, half);
  r = _mm512_mask_sub_epi16(r, bit2, r, half);
  const __mmask32 bit1 = _mm512_cmpge_epi16_mask(r, quarter);
  r = _mm512_mask_sub_epi16(r, bit1, r, quarter);
  lanes.predictor = _mm512_mask_add_epi16(_mm512_sub_epi16(x, r), down, x, r);
  __m512i magnitude = _mm512_maskz_mov_epi16(bit4, _mm512_set1_epi16(4));
  magnitude = _mm512_mask_add_epi16(magnitude, bit2, magnitude, _mm512_set1_epi16(2));
  magnitude = _mm512_mask_add_epi16(magnitude, bit1, magnitude, _mm512_set1_epi16(1));
  const __m512i moved =
      _mm512_add_epi16(lanes.index, _mm512_permutexvar_epi16(magnitude, t.adjust));
  lanes.index = _mm512_min_epi16(_mm512_max_epi16(moved, _mm512_setzero_si512()),
                                 _mm512_set1_epi16(step_count - 1));
  return _mm512_mask_add_epi16(magnitude, down, magnitude, _mm512_set1_epi16(8));
}

// The AVX-512 intrinsics that pass an undefined register through the lanes
// a mask leaves out make GCC 12 warn that it may be used uninitialised; with
// every lane selected and a defined register to pass, they do the same.
ZELK_AVX512 inline __m128i block(__m512i a, int b) {
  const __m128i zero = _mm_setzero_si128();
  switch (b) {
    case 0:
      return _mm512_mask_extracti32x4_epi32(zero, 0xf, a, 0);
    case 1:
      return _mm512_mask_extracti32x4_epi32(zero, 0xf, a, 1);
    case 2:
      return _mm512_mask_extracti32x4_epi32(zero, 0xf, a, 2);
    default:
      return _mm512_mask_extracti32x4_epi32(zero, 0xf, a, 3);
  }
}
ZELK_AVX512 inline __m512i unpacklo_32(__m512i a, __m512i b) {
  return _mm512_mask_unpacklo_epi32(a, 0xffff, a, b);
}
ZELK_AVX512 inline __m512i unpackhi_32(__m512i a, __m512i b) {
  return _mm512_mask_unpackhi_epi32(a, 0xffff, a, b);
}

// The two 64-bit words of each 128-bit block b of `words` to lanes
// 8b and 8b + 1 of `lane`, `at` bytes on.
ZELK_AVX512 inline void store_pairs(__m512i words, std::uint8_t* const* lane, std::size_t at) {
  for (std::size_t b = 0; b < 4; ++b) {
    const __m128i two = block(words, static_cast<int>(b));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(lane[8 * b] + at), two);
    store_high(lane[8 * b + 1] + at, two);
  }
}

}  // namespace

ZELK_AVX512 void lockstep_avx512(Lockstep& pass) {
  const Tables tables = make_tables();
  Lanes lanes[registers];
  for (std::size_t v = 0; v < registers; ++v) {
    alignas(64) std::int16_t predictor[width];
    alignas(64) std::int16_t index[width];
    for (std::size_t l = 0; l < width; ++l) {
      predictor[l] = static_cast<std::int16_t>(pass.predictor[width * v + l]);
      index[l] = static_cast<std::int16_t>(pass.index[width * v + l]);
    }
    lanes[v].predictor = _mm512_load_si512(predictor);
    lanes[v].index = _mm512_load_si512(index);
  }
  const auto save = [&lanes, &pass](std::size_t c) ZELK_AVX512 {
    std::int16_t* saved = pass.checkpoints + c * 2 * avx512_lanes;
    for (std::size_t v = 0; v < registers; ++v) {
      _mm512_storeu_si512(saved + width * v, lanes[v].predictor);
      _mm512_storeu_si512(saved + avx512_lanes + width * v, lanes[v].index);
    }
  };
  // Where each lane writes its codes.
  std::uint8_t* to[avx512_lanes];
  for (std::size_t l = 0; l < avx512_lanes; ++l) to[l] = pass.out + pass.first[l] / 2;
  // Samples and codes of sixteen steps pass through memory, so that only
  // the lanes' states stay in registers from step to step. The samples of
  // the next sixteen steps are turned into registers a quarter at a time
  // between the steps of these: work that does not wait on the lanes'
  // chains, to fill the time those wait.
  alignas(64) __m512i x[2][16][registers];
  alignas(64) __m512i codes[16][registers];
  // Quarter q of the samples of steps t0 .. t0 + 15: lanes 16q .. 16q + 15.
  const auto turn = [&pass, &x](std::size_t t0, std::size_t q) ZELK_AVX512 {
    __m256i rows[16];
    __m256i steps[16];
    for (std::size_t l = 0; l < 16; ++l) {
      rows[l] = _mm256_loadu_si256(
          reinterpret_cast<const __m256i*>(pass.samples + pass.first[16 * q + l] + t0));
    }
    transpose_16x16(rows, steps);
    auto* half = reinterpret_cast<__m256i*>(x[t0 / 16 % 2]);
    for (std::size_t j = 0; j < 16; ++j) half[2 * registers * j + q] = steps[j];
  };
  for (std::size_t q = 0; q < 2 * registers; ++q) turn(0, q);
  for (std::size_t t0 = 0; t0 < pass.steps; t0 += 16) {
    if (t0 % checkpoint_every == 0) save(t0 / checkpoint_every);
    const bool more = t0 + 16 < pass.steps;
    const auto& now = x[t0 / 16 % 2];
    for (std::size_t q = 0; q < 2 * registers; ++q) {
      if (more) turn(t0 + 16, q);
      for (std::size_t j = 4 * q; j < 4 * q + 4; ++j) {
        for (std::size_t v = 0; v < registers; ++v) {
          codes[j][v] = encode_step(lanes[v], now[j][v], tables);
        }
      }
    }
    // Each lane's sixteen codes as one little-endian 64-bit word: eight
    // packed bytes. After the unpacks, the 128-bit block b of register k
    // holds those of lanes 8b + 2k and 8b + 2k + 1 of the thirty-two.
    for (std::size_t v = 0; v < registers; ++v) {
      const auto four = [&codes, v](std::size_t j) ZELK_AVX512 {
        return _mm512_or_si512(_mm512_or_si512(codes[j][v], _mm512_slli_epi16(codes[j + 1][v], 4)),
                               _mm512_or_si512(_mm512_slli_epi16(codes[j + 2][v], 8),
                                               _mm512_slli_epi16(codes[j + 3][v], 12)));
      };
      const __m512i w0 = four(0);
      const __m512i w1 = four(4);
      const __m512i w2 = four(8);
      const __m512i w3 = four(12);
      const __m512i low01 = _mm512_unpacklo_epi16(w0, w1);
      const __m512i low23 = _mm512_unpacklo_epi16(w2, w3);
      const __m512i high01 = _mm512_unpackhi_epi16(w0, w1);
      const __m512i high23 = _mm512_unpackhi_epi16(w2, w3);
      const __m512i words[4] = {unpacklo_32(low01, low23), unpackhi_32(low01, low23),
                                unpacklo_32(high01, high23), unpackhi_32(high01, high23)};
      std::uint8_t* const* lane = to + width * v;
      if (t0 < pass.warmup) {
        // Only lane 0 writes before the warm-up's end.
        if (v == 0)
          _mm_storel_epi64(reinterpret_cast<__m128i*>(lane[0] + t0 / 2), block(words[0], 0));
        continue;
      }
      for (std::size_t k = 0; k < 4; ++k) {
        store_pairs(words[k], lane + 2 * k, t0 / 2);
      }
    }
  }
  save(pass.steps / checkpoint_every);
}

}  // namespace lanes

#endif
