// The lanes in AVX2 registers: sixteen 16-bit lanes a register, two
// registers side by side so that their chains of dependent operations overlap.
// Compiled for AVX2 function by function and run only where the CPU has it.
#include "encode/lane_encoder.h"

#if defined(ZELK_AVX2_BUILD)

#include <immintrin.h>

#include <algorithm>

#include "encode/lane_simd.h"

namespace lanes {

namespace {

// Sixteen 16-bit lanes a register: predictors, samples and step sizes all
// fit in 16 bits (the predictor stays within -194..4289).
constexpr std::size_t width = 16;
constexpr std::size_t registers = lane_count / width;
static_assert(registers * width == lane_count, "whole registers of lanes");

// A lane's step index i is kept as the word 0x0202 * i + 0x0100, whose two
// bytes are 2i and 2i + 1: the byte indexes of entry i & 7 of a table of
// eight 16-bit words, ready for a byte shuffle, with bits 3..5 of i in bits
// 4..6 of each byte. The word grows with i, so clamping it clamps i.
constexpr std::int16_t index_word(int i) {
  return static_cast<std::int16_t>(0x0202 * i + 0x0100);
}

struct Tables {
  __m256i steps[7];  // entries 8k .. 8k + 7 of the step table (the last holds 48 only)
  __m256i adjust;    // the index move per magnitude, as a move of the index word
};

ZELK_AVX2 Tables make_tables() {
  Tables t{};
  alignas(32) std::int16_t row[width];
  for (int k = 0; k < 7; ++k) {
    for (int j = 0; j < 16; ++j) {
      row[j] = step_table[static_cast<std::size_t>(std::min(8 * k + j % 8, step_count - 1))];
    }
    t.steps[k] = _mm256_load_si256(reinterpret_cast<const __m256i*>(row));
  }
  for (int j = 0; j < 16; ++j) {
    row[j] = static_cast<std::int16_t>(0x0202 * index_adjust[static_cast<std::size_t>(j % 8)]);
  }
  t.adjust = _mm256_load_si256(reinterpret_cast<const __m256i*>(row));
  return t;
}

// step_table[i]: a shuffle of each table register, then bits 3, 4 and 5 of
// i (moved to the top of each byte) pick the register.
ZELK_AVX2 inline __m256i step_of(__m256i word, const Tables& t) {
  const __m256i bit3 = _mm256_slli_epi16(word, 3);
  const __m256i bit4 = _mm256_slli_epi16(word, 2);
  const __m256i bit5 = _mm256_slli_epi16(word, 1);
  const __m256i a0 = _mm256_blendv_epi8(_mm256_shuffle_epi8(t.steps[0], word),
                                        _mm256_shuffle_epi8(t.steps[1], word), bit3);
  const __m256i a1 = _mm256_blendv_epi8(_mm256_shuffle_epi8(t.steps[2], word),
                                        _mm256_shuffle_epi8(t.steps[3], word), bit3);
  const __m256i a2 = _mm256_blendv_epi8(_mm256_shuffle_epi8(t.steps[4], word),
                                        _mm256_shuffle_epi8(t.steps[5], word), bit3);
  const __m256i a3 = _mm256_shuffle_epi8(t.steps[6], word);
  return _mm256_blendv_epi8(_mm256_blendv_epi8(a0, a1, bit4), _mm256_blendv_epi8(a2, a3, bit4),
                            bit5);
}

struct Lanes {
  __m256i predictor;
  __m256i index;  // index words
};

// One code in each of sixteen lanes: the greedy bits of |x - p| less an
// eighth of the step, against the whole, half and quarter step in turn, each
// taken off what is left when reached. What is left at the end is the
// distance of the new predictor from x, on the far side of x from the move.
// The code goes into the top nibble of `codes`, the older ones moving down.
ZELK_AVX2 inline void encode_step(Lanes& lanes, __m256i x, __m256i& codes, const Tables& t) {
  const __m256i s = step_of(lanes.index, t);
  const __m256i half = _mm256_srli_epi16(s, 1);
  const __m256i quarter = _mm256_srli_epi16(s, 2);
  const __m256i eighth = _mm256_srli_epi16(s, 3);
  const __m256i d = _mm256_sub_epi16(x, lanes.predictor);
  const __m256i down = _mm256_cmpgt_epi16(_mm256_setzero_si256(), d);
  __m256i r = _mm256_sub_epi16(_mm256_abs_epi16(d), eighth);
  // "Not reached" masks: all ones where the bit stays clear.
  const __m256i no4 = _mm256_cmpgt_epi16(s, r);
  r = _mm256_sub_epi16(r, _mm256_andnot_si256(no4, s));
  const __m256i no2 = _mm256_cmpgt_epi16(half, r);
  r = _mm256_sub_epi16(r, _mm256_andnot_si256(no2, half));
  const __m256i no1 = _mm256_cmpgt_epi16(quarter, r);
  r = _mm256_sub_epi16(r, _mm256_andnot_si256(no1, quarter));
  lanes.predictor = _mm256_blendv_epi8(_mm256_sub_epi16(x, r), _mm256_add_epi16(x, r), down);
  // The magnitude 7 + 4 no4 + 2 no2 + no1 as byte indexes (2m, 2m + 1).
  const __m256i pair =
      _mm256_add_epi16(_mm256_add_epi16(_mm256_set1_epi16(index_word(7)),
                                        _mm256_and_si256(no4, _mm256_set1_epi16(-0x0808))),
                       _mm256_add_epi16(_mm256_and_si256(no2, _mm256_set1_epi16(-0x0404)),
                                        _mm256_and_si256(no1, _mm256_set1_epi16(-0x0202))));
  const __m256i moved = _mm256_add_epi16(lanes.index, _mm256_shuffle_epi8(t.adjust, pair));
  lanes.index = _mm256_min_epi16(_mm256_max_epi16(moved, _mm256_set1_epi16(index_word(0))),
                                 _mm256_set1_epi16(index_word(step_count - 1)));
  const __m256i magnitude = _mm256_srli_epi16(_mm256_and_si256(pair, _mm256_set1_epi16(0xfe)), 1);
  const __m256i code = _mm256_or_si256(magnitude, _mm256_and_si256(down, _mm256_set1_epi16(8)));
  codes = _mm256_or_si256(_mm256_srli_epi16(codes, 4), _mm256_slli_epi16(code, 12));
}

}  // namespace

ZELK_AVX2 void lockstep_avx2(Lockstep& pass) {
  const Tables tables = make_tables();
  Lanes lanes[registers];
  for (std::size_t v = 0; v < registers; ++v) {
    alignas(32) std::int16_t predictor[width];
    alignas(32) std::int16_t index[width];
    for (std::size_t l = 0; l < width; ++l) {
      predictor[l] = static_cast<std::int16_t>(pass.predictor[width * v + l]);
      index[l] = index_word(pass.index[width * v + l]);
    }
    lanes[v].predictor = _mm256_load_si256(reinterpret_cast<const __m256i*>(predictor));
    lanes[v].index = _mm256_load_si256(reinterpret_cast<const __m256i*>(index));
  }
  const auto save = [&lanes, &pass](std::size_t c) ZELK_AVX2 {
    std::int16_t* saved = pass.checkpoints + c * 2 * lane_count;
    for (std::size_t v = 0; v < registers; ++v) {
      const __m256i index =
          _mm256_srli_epi16(_mm256_and_si256(lanes[v].index, _mm256_set1_epi16(0xff)), 1);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(saved + width * v), lanes[v].predictor);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(saved + lane_count + width * v), index);
    }
  };
  // Where each lane writes its codes.
  std::uint8_t* to[lane_count];
  for (std::size_t l = 0; l < lane_count; ++l) to[l] = pass.out + pass.first[l] / 2;
  for (std::size_t t0 = 0; t0 < pass.steps; t0 += 16) {
    if (t0 % checkpoint_every == 0) save(t0 / checkpoint_every);
    __m256i x[registers][16];
    for (std::size_t v = 0; v < registers; ++v) {
      __m256i rows[16];
      for (std::size_t l = 0; l < width; ++l) {
        rows[l] = _mm256_loadu_si256(
            reinterpret_cast<const __m256i*>(pass.samples + pass.first[width * v + l] + t0));
      }
      transpose_16x16(rows, x[v]);
    }
    // Four codes a lane in each of four words a register; the older codes
    // are shifted out.
    __m256i words[registers][4];
    for (std::size_t v = 0; v < registers; ++v) {
      for (std::size_t w = 0; w < 4; ++w) words[v][w] = _mm256_setzero_si256();
    }
    for (std::size_t j = 0; j < 16; ++j) {
      for (std::size_t v = 0; v < registers; ++v)
        encode_step(lanes[v], x[v][j], words[v][j / 4], tables);
    }
    // Each lane's sixteen codes as one little-endian 64-bit word: eight
    // packed bytes. After the unpacks, the 128-bit half h of register k
    // holds those of lanes 8h + 2k and 8h + 2k + 1 of the sixteen.
    const std::size_t at = t0 / 2;
    for (std::size_t v = 0; v < registers; ++v) {
      const __m256i low01 = _mm256_unpacklo_epi16(words[v][0], words[v][1]);
      const __m256i low23 = _mm256_unpacklo_epi16(words[v][2], words[v][3]);
      const __m256i high01 = _mm256_unpackhi_epi16(words[v][0], words[v][1]);
      const __m256i high23 = _mm256_unpackhi_epi16(words[v][2], words[v][3]);
      const __m256i lanes_of[4] = {
          _mm256_unpacklo_epi32(low01, low23), _mm256_unpackhi_epi32(low01, low23),
          _mm256_unpacklo_epi32(high01, high23), _mm256_unpackhi_epi32(high01, high23)};
      std::uint8_t* const* lane = to + width * v;
      if (t0 < pass.warmup) {
        // Only lane 0 writes before the warm-up's end.
        if (v == 0) {
          _mm_storel_epi64(reinterpret_cast<__m128i*>(lane[0] + at),
                           _mm256_castsi256_si128(lanes_of[0]));
        }
        continue;
      }
      for (std::size_t k = 0; k < 4; ++k) {
        const __m128i halves[2] = {_mm256_castsi256_si128(lanes_of[k]),
                                   _mm256_extracti128_si256(lanes_of[k], 1)};
        for (std::size_t h = 0; h < 2; ++h) {
          _mm_storel_epi64(reinterpret_cast<__m128i*>(lane[8 * h + 2 * k] + at), halves[h]);
          store_high(lane[8 * h + 2 * k + 1] + at, halves[h]);
        }
      }
    }
  }
  save(pass.steps / checkpoint_every);
}

}  // namespace lanes

#endif
