// The lanes in AVX2 registers: eight 32-bit lanes a register, three
// registers side by side so that their chains of dependent operations overlap.
// Compiled for AVX2 function by function and run only where the CPU has it.
#include "lane_encoder.h"

#if defined(__x86_64__) && defined(__GNUC__)

#include <immintrin.h>

#include <algorithm>
#include <cstring>

#define ZELK_AVX2 __attribute__((target("avx2")))

namespace lanes {

namespace {

constexpr std::size_t registers = lane_count / 8;
static_assert(registers * 8 == lane_count, "whole registers of lanes");

// The step table as seven registers of eight sizes (the last holds 48 only),
// and the index moves per magnitude.
struct Tables {
  __m256i steps[7];
  __m256i adjust;
};

ZELK_AVX2 Tables make_tables() {
  Tables t{};
  alignas(32) std::int32_t row[8];
  for (int k = 0; k < 7; ++k) {
    for (int j = 0; j < 8; ++j) {
      const int index = std::min(8 * k + j, step_count - 1);
      row[j] = step_table[static_cast<std::size_t>(index)];
    }
    t.steps[k] = _mm256_load_si256(reinterpret_cast<const __m256i*>(row));
  }
  for (int m = 0; m < 8; ++m) row[m] = index_adjust[static_cast<std::size_t>(m)];
  t.adjust = _mm256_load_si256(reinterpret_cast<const __m256i*>(row));
  return t;
}

// `taken` where bit 31 of `mask` is set, else `other`.
ZELK_AVX2 inline __m256i pick(__m256i mask, __m256i taken, __m256i other) {
  return _mm256_castps_si256(_mm256_blendv_ps(
      _mm256_castsi256_ps(other), _mm256_castsi256_ps(taken), _mm256_castsi256_ps(mask)));
}

// step_table[i] for i in 0..48: the low three bits pick within a register,
// bits 3, 4 and 5 pick the register.
ZELK_AVX2 inline __m256i step_of(__m256i i, const Tables& t) {
  const __m256i bit3 = _mm256_slli_epi32(i, 28);
  const __m256i bit4 = _mm256_slli_epi32(i, 27);
  const __m256i bit5 = _mm256_slli_epi32(i, 26);
  const __m256i a0 = pick(bit3, _mm256_permutevar8x32_epi32(t.steps[1], i),
                          _mm256_permutevar8x32_epi32(t.steps[0], i));
  const __m256i a1 = pick(bit3, _mm256_permutevar8x32_epi32(t.steps[3], i),
                          _mm256_permutevar8x32_epi32(t.steps[2], i));
  const __m256i a2 = pick(bit3, _mm256_permutevar8x32_epi32(t.steps[5], i),
                          _mm256_permutevar8x32_epi32(t.steps[4], i));
  const __m256i a3 = _mm256_permutevar8x32_epi32(t.steps[6], i);
  return pick(bit5, pick(bit4, a3, a2), pick(bit4, a1, a0));
}

// One code in each of eight lanes: the greedy bits of |x - p| less an
// eighth of the step, against the whole, half and quarter step in turn,
// each taken off what is left when reached. What is left at the end is the
// distance of the new predictor from x, on the far side of x from the move.
struct Lanes {
  __m256i predictor;
  __m256i index;
  __m256i at;     // sample position of the next code
  __m256i codes;  // the last eight codes, the latest in the top nibble
};

ZELK_AVX2 inline void encode_step(Lanes& lanes, const Sample* samples, const Tables& t) {
  const __m256i raw = _mm256_i32gather_epi32(reinterpret_cast<const int*>(samples), lanes.at, 2);
  const __m256i x = _mm256_srai_epi32(_mm256_slli_epi32(raw, 16), 16);
  const __m256i s = step_of(lanes.index, t);
  const __m256i half = _mm256_srli_epi32(s, 1);
  const __m256i quarter = _mm256_srli_epi32(s, 2);
  const __m256i eighth = _mm256_srli_epi32(s, 3);
  const __m256i d = _mm256_sub_epi32(x, lanes.predictor);
  const __m256i down = _mm256_cmpgt_epi32(_mm256_setzero_si256(), d);
  __m256i r = _mm256_sub_epi32(_mm256_abs_epi32(d), eighth);
  // "not reached" masks: all ones where the bit stays clear.
  const __m256i no4 = _mm256_cmpgt_epi32(s, r);
  r = _mm256_sub_epi32(r, _mm256_andnot_si256(no4, s));
  const __m256i no2 = _mm256_cmpgt_epi32(half, r);
  r = _mm256_sub_epi32(r, _mm256_andnot_si256(no2, half));
  const __m256i no1 = _mm256_cmpgt_epi32(quarter, r);
  r = _mm256_sub_epi32(r, _mm256_andnot_si256(no1, quarter));
  // 7 less each bit not set: 4, 2, 1 for masks of -1.
  const __m256i magnitude =
      _mm256_add_epi32(_mm256_add_epi32(_mm256_set1_epi32(7), _mm256_slli_epi32(no4, 2)),
                       _mm256_add_epi32(_mm256_slli_epi32(no2, 1), no1));
  lanes.predictor = pick(down, _mm256_add_epi32(x, r), _mm256_sub_epi32(x, r));
  const __m256i moved =
      _mm256_add_epi32(lanes.index, _mm256_permutevar8x32_epi32(t.adjust, magnitude));
  lanes.index = _mm256_min_epi32(_mm256_max_epi32(moved, _mm256_setzero_si256()),
                                 _mm256_set1_epi32(step_count - 1));
  const __m256i code = _mm256_or_si256(magnitude, _mm256_and_si256(down, _mm256_set1_epi32(8)));
  lanes.codes = _mm256_or_si256(_mm256_srli_epi32(lanes.codes, 4), _mm256_slli_epi32(code, 28));
  lanes.at = _mm256_add_epi32(lanes.at, _mm256_set1_epi32(1));
}

ZELK_AVX2 inline __m256i load(const std::int32_t* from) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
}

ZELK_AVX2 inline void store(std::int32_t* to, __m256i value) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), value);
}

}  // namespace

ZELK_AVX2 void run_avx2(Run& run) {
  const Tables tables = make_tables();
  Lanes lanes[registers];
  for (std::size_t v = 0; v < registers; ++v) {
    lanes[v].predictor = load(run.predictor + 8 * v);
    lanes[v].index = load(run.index + 8 * v);
    lanes[v].at = load(reinterpret_cast<const std::int32_t*>(run.first) + 8 * v);
    lanes[v].codes = _mm256_setzero_si256();
  }
  const auto save = [&](std::size_t c) {
    std::int32_t* saved = run.checkpoints + c * 2 * lane_count;
    for (std::size_t v = 0; v < registers; ++v) {
      store(saved + 8 * v, lanes[v].predictor);
      store(saved + lane_count + 8 * v, lanes[v].index);
    }
  };
  for (std::size_t t0 = 0; t0 < run.steps; t0 += 8) {
    if (t0 % checkpoint_every == 0) save(t0 / checkpoint_every);
    for (int j = 0; j < 8; ++j) {
      for (std::size_t v = 0; v < registers; ++v) encode_step(lanes[v], run.samples, tables);
    }
    alignas(32) std::int32_t words[lane_count];
    for (std::size_t v = 0; v < registers; ++v) store(words + 8 * v, lanes[v].codes);
    // Little-endian: a lane's word is its eight codes as four packed bytes.
    const std::size_t writers = t0 >= run.warmup ? lane_count : 1;
    for (std::size_t l = 0; l < writers; ++l) {
      std::memcpy(run.out + (run.first[l] + t0) / 2, words + l, 4);
    }
  }
  save(run.steps / checkpoint_every);
}

}  // namespace lanes

#else

namespace lanes {

// Never called: avx2_available() is false on this platform.
void run_avx2(Run& run) {
  run_scalar(run);
}

}  // namespace lanes

#endif
