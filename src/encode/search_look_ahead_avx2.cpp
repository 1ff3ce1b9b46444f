// The look-ahead of the searching encoder in AVX2 registers: eight
// candidate states a register, the same integer steps as the portable loop.
// Compiled for AVX2 function by function and run only where the CPU has it.
#include "encode/cpu_dispatch.h"
#include "encode/search_look_ahead.h"

#if defined(ZELK_AVX2_BUILD)

#include <immintrin.h>

#include "format/adpcm.h"

namespace search_look_ahead {

namespace {

// The steps two to a 32-bit word, the even index in the low half: 25 words,
// four registers of eight.
struct Steps {
  alignas(32) std::uint32_t pair[32];
};

constexpr Steps make_steps() {
  Steps made{};
  for (int i = 0; i < step_count; ++i) {
    made.pair[i / 2] |= static_cast<std::uint32_t>(step_table[static_cast<std::size_t>(i)])
                        << (i % 2 * 16);
  }
  return made;
}

constexpr Steps steps = make_steps();

}  // namespace

ZELK_AVX2 inline __m256i load(const std::int32_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// The step of each of eight step indices (0..48). A gather would do, but it
// is slow on some CPUs and it is on the chain of dependent operations from
// one code of the continuation to the next: the table instead lies in four
// registers, each permuted by the word index, the right register chosen by
// its bits 3 and 4 (moved to the sign bit, which the blends read) and the
// half by the index's lowest bit.
ZELK_AVX2 inline __m256 permuted(std::size_t part, __m256i word) {
  const __m256i table = _mm256_load_si256(reinterpret_cast<const __m256i*>(steps.pair + 8 * part));
  return _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(table, word));
}

ZELK_AVX2 inline __m256i step_of(__m256i index) {
  const __m256i word = _mm256_srli_epi32(index, 1);
  const __m256 bit3 = _mm256_castsi256_ps(_mm256_slli_epi32(index, 27));
  const __m256 bit4 = _mm256_castsi256_ps(_mm256_slli_epi32(index, 26));
  const __m256 low = _mm256_blendv_ps(permuted(0, word), permuted(1, word), bit3);
  const __m256 high = _mm256_blendv_ps(permuted(2, word), permuted(3, word), bit3);
  const __m256i pair = _mm256_castps_si256(_mm256_blendv_ps(low, high, bit4));
  const __m256i half = _mm256_slli_epi32(_mm256_and_si256(index, _mm256_set1_epi32(1)), 4);
  return _mm256_and_si256(_mm256_srlv_epi32(pair, half), _mm256_set1_epi32(0xffff));
}

// One code of the continuation for eight states.
ZELK_AVX2 inline void advance(__m256i& signal, __m256i& index, __m256i& sum, __m256i x) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i one = _mm256_set1_epi32(1);
  const __m256i s = step_of(index);
  const __m256i e = _mm256_srai_epi32(s, 3);
  const __m256i q = _mm256_srai_epi32(s, 2);
  const __m256i h = _mm256_srai_epi32(s, 1);
  const __m256i d = _mm256_sub_epi32(x, signal);
  const __m256i a2 = _mm256_slli_epi32(_mm256_abs_epi32(d), 1);
  // The magnitude bit by bit, from the top: each bit holds when |d| passes
  // the midpoint between the moves with and without it, given the bits
  // above (twice over, as are the moves here). The midpoints rise with the
  // magnitude, so this finds the number of midpoints passed, as the portable
  // loop counts them, with fewer operations.
  const __m256i e2 = _mm256_add_epi32(e, e);
  const __m256i qh = _mm256_add_epi32(q, h);
  const __m256i bit2 = _mm256_cmpgt_epi32(a2, _mm256_add_epi32(_mm256_add_epi32(e2, qh), s));
  const __m256i with2 = _mm256_add_epi32(e2, _mm256_and_si256(bit2, _mm256_add_epi32(s, s)));
  const __m256i bit1 = _mm256_cmpgt_epi32(a2, _mm256_add_epi32(with2, qh));
  const __m256i with1 = _mm256_add_epi32(with2, _mm256_and_si256(bit1, _mm256_add_epi32(h, h)));
  const __m256i bit0 = _mm256_cmpgt_epi32(a2, _mm256_add_epi32(with1, q));
  const __m256i move =
      _mm256_srli_epi32(_mm256_add_epi32(with1, _mm256_and_si256(bit0, _mm256_add_epi32(q, q))), 1);
  // A fall where the target is below: the sign of d, a rise at 0.
  signal = _mm256_min_epi32(
      _mm256_max_epi32(_mm256_add_epi32(signal, _mm256_sign_epi32(move, _mm256_or_si256(d, one))),
                       _mm256_set1_epi32(min_signal)),
      _mm256_set1_epi32(max_signal));
  const __m256i error = _mm256_sub_epi32(x, signal);
  sum = _mm256_add_epi32(sum, _mm256_mullo_epi32(error, error));
  // The index moves by -1 below magnitude 4, else by 2m - 6, which is
  // 2 + 4 bit1 + 2 bit0.
  const __m256i up =
      _mm256_add_epi32(_mm256_add_epi32(_mm256_and_si256(bit1, _mm256_set1_epi32(4)),
                                        _mm256_and_si256(bit0, _mm256_set1_epi32(2))),
                       _mm256_set1_epi32(2));
  const __m256i adjust = _mm256_blendv_epi8(_mm256_set1_epi32(-1), up, bit2);
  index = _mm256_min_epi32(_mm256_max_epi32(_mm256_add_epi32(index, adjust), zero),
                           _mm256_set1_epi32(step_count - 1));
}

// The same with a fixed magnitude of 4 or more in the target's direction:
// a move of s/8 plus s, s/2 and s/4 by the magnitude's bits, and the step
// index up by 2m - 6 (magnitude 4 lifts by 2, magnitude 7 climbs by 8).
template <int magnitude>
ZELK_AVX2 inline void advance_by(__m256i& signal, __m256i& index, __m256i& sum, __m256i x) {
  static_assert(magnitude >= 4 && magnitude <= 7, "a move that raises the step index");
  const __m256i s = step_of(index);
  const __m256i d = _mm256_sub_epi32(x, signal);
  __m256i move = _mm256_add_epi32(_mm256_srai_epi32(s, 3), s);
  if (magnitude & 2) move = _mm256_add_epi32(move, _mm256_srai_epi32(s, 1));
  if (magnitude & 1) move = _mm256_add_epi32(move, _mm256_srai_epi32(s, 2));
  move = _mm256_sign_epi32(move, _mm256_or_si256(d, _mm256_set1_epi32(1)));
  signal = _mm256_min_epi32(
      _mm256_max_epi32(_mm256_add_epi32(signal, move), _mm256_set1_epi32(min_signal)),
      _mm256_set1_epi32(max_signal));
  const __m256i error = _mm256_sub_epi32(x, signal);
  sum = _mm256_add_epi32(sum, _mm256_mullo_epi32(error, error));
  index = _mm256_min_epi32(_mm256_add_epi32(index, _mm256_set1_epi32(2 * magnitude - 6)),
                           _mm256_set1_epi32(step_count - 1));
}

ZELK_AVX2 void costs_avx2(const std::int32_t* signals, const std::int32_t* step_indices,
                          std::size_t states, const int* targets, int count, bool lift,
                          std::uint32_t* costs, bool climb) {
  std::size_t at = 0;
  if (lift && climb && count > 0) {
    // The three continuations of each register side by side.
    for (; at < states; at += per_register) {
      __m256i signal_a = load(signals + at);
      __m256i index_a = load(step_indices + at);
      __m256i signal_b = signal_a;
      __m256i index_b = index_a;
      __m256i signal_c = signal_a;
      __m256i index_c = index_a;
      __m256i sum_a = _mm256_setzero_si256();
      __m256i sum_b = _mm256_setzero_si256();
      __m256i sum_c = _mm256_setzero_si256();
      const __m256i x0 = _mm256_set1_epi32(targets[0]);
      advance(signal_a, index_a, sum_a, x0);
      advance_by<4>(signal_b, index_b, sum_b, x0);
      advance_by<7>(signal_c, index_c, sum_c, x0);
      for (int j = 1; j < count; ++j) {
        const __m256i x = _mm256_set1_epi32(targets[j]);
        advance(signal_a, index_a, sum_a, x);
        advance(signal_b, index_b, sum_b, x);
        if (j == 1) {
          advance_by<7>(signal_c, index_c, sum_c, x);
        } else {
          advance(signal_c, index_c, sum_c, x);
        }
      }
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(costs + at),
                          _mm256_min_epu32(_mm256_min_epu32(sum_a, sum_b), sum_c));
    }
    return;
  }
  if (climb && count > 0) {
    // Without the lift: the portable loop, which this setting is for.
    costs_portable(signals, step_indices, states, targets, count, lift, costs, climb);
    return;
  }
  if (lift && count > 0) {
    // Both continuations of each register side by side.
    for (; at < states; at += per_register) {
      __m256i signal_a = load(signals + at);
      __m256i index_a = load(step_indices + at);
      __m256i signal_b = signal_a;
      __m256i index_b = index_a;
      __m256i sum_a = _mm256_setzero_si256();
      __m256i sum_b = _mm256_setzero_si256();
      advance(signal_a, index_a, sum_a, _mm256_set1_epi32(targets[0]));
      advance_by<4>(signal_b, index_b, sum_b, _mm256_set1_epi32(targets[0]));
      for (int j = 1; j < count; ++j) {
        const __m256i x = _mm256_set1_epi32(targets[j]);
        advance(signal_a, index_a, sum_a, x);
        advance(signal_b, index_b, sum_b, x);
      }
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(costs + at), _mm256_min_epu32(sum_a, sum_b));
    }
    return;
  }
  // Two registers at a time, so that their chains of dependent steps overlap.
  for (; at + 2 * per_register <= states; at += 2 * per_register) {
    __m256i signal_a = load(signals + at);
    __m256i index_a = load(step_indices + at);
    __m256i signal_b = load(signals + at + per_register);
    __m256i index_b = load(step_indices + at + per_register);
    __m256i sum_a = _mm256_setzero_si256();
    __m256i sum_b = _mm256_setzero_si256();
    for (int j = 0; j < count; ++j) {
      const __m256i x = _mm256_set1_epi32(targets[j]);
      advance(signal_a, index_a, sum_a, x);
      advance(signal_b, index_b, sum_b, x);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(costs + at), sum_a);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(costs + at + per_register), sum_b);
  }
  for (; at < states; at += per_register) {
    __m256i signal = load(signals + at);
    __m256i index = load(step_indices + at);
    __m256i sum = _mm256_setzero_si256();
    for (int j = 0; j < count; ++j) advance(signal, index, sum, _mm256_set1_epi32(targets[j]));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(costs + at), sum);
  }
}

}  // namespace search_look_ahead

#endif
