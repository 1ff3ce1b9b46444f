// The look-ahead of the searching encoder in AVX2 registers: sixteen
// candidate states a register, in 16-bit lanes, the same integer steps as
// the portable loop. Every value of a step fits 16 bits (signals and
// targets in -2048..2047, their differences twice over within ±8190, the
// largest move 2910), all but the squared errors, which are summed in two
// registers of 32-bit lanes. Compiled for AVX2 function by function and run
// only where the CPU has it.
#include "encode/cpu_dispatch.h"
#include "encode/search_look_ahead.h"

#if defined(ZELK_AVX2_BUILD)

#include <immintrin.h>

#include "format/adpcm.h"

namespace search_look_ahead {

namespace {

// The steps in blocks of eight 16-bit words, each block twice (once for
// each half of a register, which a byte shuffle reads apart): the steps of
// the indices 8k to 8k + 7 in block k.
struct Steps {
  alignas(32) std::int16_t block[7][16];
};

constexpr Steps make_steps() {
  Steps made{};
  for (int k = 0; k < 7; ++k) {
    for (int i = 0; i < 16; ++i) {
      const int index = 8 * k + i % 8;
      made.block[k][i] = static_cast<std::int16_t>(
          step_table[static_cast<std::size_t>(index < step_count ? index : step_count - 1)]);
    }
  }
  return made;
}

constexpr Steps steps = make_steps();
static_assert(step_count <= 7 * 8, "seven blocks hold every step");

}  // namespace

ZELK_AVX2 inline __m256i block(int k) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(steps.block[k]));
}

// All ones in the lanes whose index has `bit` set.
template <int bit>
ZELK_AVX2 inline __m256i has_bit(__m256i index) {
  return _mm256_srai_epi16(_mm256_slli_epi16(index, 15 - bit), 15);
}

// The step of each of sixteen step indices (0..48). A gather would do, but
// it is slow on some CPUs and it is on the chain of dependent operations
// from one code of the continuation to the next: instead a byte shuffle
// picks each word of the index's block by its low three bits, from each of
// the seven blocks, and the blocks are chosen by the index's bits 3 to 5.
ZELK_AVX2 inline __m256i step_of(__m256i index) {
  const __m256i twice = _mm256_slli_epi16(_mm256_and_si256(index, _mm256_set1_epi16(7)), 1);
  const __m256i bytes = _mm256_or_si256(_mm256_or_si256(twice, _mm256_slli_epi16(twice, 8)),
                                        _mm256_set1_epi16(0x0100));
  const __m256i bit3 = has_bit<3>(index);
  const __m256i bit4 = has_bit<4>(index);
  const __m256i b01 = _mm256_blendv_epi8(_mm256_shuffle_epi8(block(0), bytes),
                                         _mm256_shuffle_epi8(block(1), bytes), bit3);
  const __m256i b23 = _mm256_blendv_epi8(_mm256_shuffle_epi8(block(2), bytes),
                                         _mm256_shuffle_epi8(block(3), bytes), bit3);
  const __m256i b45 = _mm256_blendv_epi8(_mm256_shuffle_epi8(block(4), bytes),
                                         _mm256_shuffle_epi8(block(5), bytes), bit3);
  const __m256i b6 = _mm256_shuffle_epi8(block(6), bytes);
  return _mm256_blendv_epi8(_mm256_blendv_epi8(b01, b23, bit4), _mm256_blendv_epi8(b45, b6, bit4),
                            has_bit<5>(index));
}

// The squared errors of sixteen lanes added to the sums of the first
// eight (`low`) and of the second eight (`high`), in the order in which
// pack() put them.
ZELK_AVX2 inline void add_squares(__m256i& low, __m256i& high, __m256i error) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i first = _mm256_unpacklo_epi16(error, zero);
  const __m256i second = _mm256_unpackhi_epi16(error, zero);
  low = _mm256_add_epi32(low, _mm256_madd_epi16(first, first));
  high = _mm256_add_epi32(high, _mm256_madd_epi16(second, second));
}

ZELK_AVX2 inline __m256i clamp(__m256i signal) {
  return _mm256_min_epi16(_mm256_max_epi16(signal, _mm256_set1_epi16(min_signal)),
                          _mm256_set1_epi16(max_signal));
}

// One chain of the continuation for sixteen states.
struct Chain {
  __m256i signal;
  __m256i index;
  __m256i low;
  __m256i high;
};

// One code of the continuation: the nearest of the eight moves in the
// target's direction.
ZELK_AVX2 inline void advance(Chain& c, __m256i x) {
  const __m256i s = step_of(c.index);
  const __m256i e = _mm256_srai_epi16(s, 3);
  const __m256i q = _mm256_srai_epi16(s, 2);
  const __m256i h = _mm256_srai_epi16(s, 1);
  const __m256i d = _mm256_sub_epi16(x, c.signal);
  const __m256i a2 = _mm256_slli_epi16(_mm256_abs_epi16(d), 1);
  // The magnitude bit by bit, from the top: each bit holds when |d| passes
  // the midpoint between the moves with and without it, given the bits
  // above (twice over, as are the moves here). The midpoints rise with the
  // magnitude, so this finds the number of midpoints passed, as the portable
  // loop counts them, with fewer operations.
  const __m256i e2 = _mm256_add_epi16(e, e);
  const __m256i qh = _mm256_add_epi16(q, h);
  const __m256i bit2 = _mm256_cmpgt_epi16(a2, _mm256_add_epi16(_mm256_add_epi16(e2, qh), s));
  const __m256i with2 = _mm256_add_epi16(e2, _mm256_and_si256(bit2, _mm256_add_epi16(s, s)));
  const __m256i bit1 = _mm256_cmpgt_epi16(a2, _mm256_add_epi16(with2, qh));
  const __m256i with1 = _mm256_add_epi16(with2, _mm256_and_si256(bit1, _mm256_add_epi16(h, h)));
  const __m256i bit0 = _mm256_cmpgt_epi16(a2, _mm256_add_epi16(with1, q));
  const __m256i move =
      _mm256_srli_epi16(_mm256_add_epi16(with1, _mm256_and_si256(bit0, _mm256_add_epi16(q, q))), 1);
  // A fall where the target is below: the sign of d, a rise at 0.
  c.signal = clamp(_mm256_add_epi16(
      c.signal, _mm256_sign_epi16(move, _mm256_or_si256(d, _mm256_set1_epi16(1)))));
  add_squares(c.low, c.high, _mm256_sub_epi16(x, c.signal));
  // The index moves by -1 below magnitude 4, else by 2m - 6, which is
  // 2 + 4 bit1 + 2 bit0.
  const __m256i up =
      _mm256_add_epi16(_mm256_add_epi16(_mm256_and_si256(bit1, _mm256_set1_epi16(4)),
                                        _mm256_and_si256(bit0, _mm256_set1_epi16(2))),
                       _mm256_set1_epi16(2));
  const __m256i adjust = _mm256_blendv_epi8(_mm256_set1_epi16(-1), up, bit2);
  c.index =
      _mm256_min_epi16(_mm256_max_epi16(_mm256_add_epi16(c.index, adjust), _mm256_setzero_si256()),
                       _mm256_set1_epi16(step_count - 1));
}

// The same with a fixed magnitude of 4 or more in the target's direction:
// a move of s/8 plus s, s/2 and s/4 by the magnitude's bits, and the step
// index up by 2m - 6 (magnitude 4 lifts by 2, magnitude 7 climbs by 8).
template <int magnitude>
ZELK_AVX2 inline void advance_by(Chain& c, __m256i x) {
  static_assert(magnitude >= 4 && magnitude <= 7, "a move that raises the step index");
  const __m256i s = step_of(c.index);
  const __m256i d = _mm256_sub_epi16(x, c.signal);
  __m256i move = _mm256_add_epi16(_mm256_srai_epi16(s, 3), s);
  if (magnitude & 2) move = _mm256_add_epi16(move, _mm256_srai_epi16(s, 1));
  if (magnitude & 1) move = _mm256_add_epi16(move, _mm256_srai_epi16(s, 2));
  move = _mm256_sign_epi16(move, _mm256_or_si256(d, _mm256_set1_epi16(1)));
  c.signal = clamp(_mm256_add_epi16(c.signal, move));
  add_squares(c.low, c.high, _mm256_sub_epi16(x, c.signal));
  c.index = _mm256_min_epi16(_mm256_add_epi16(c.index, _mm256_set1_epi16(2 * magnitude - 6)),
                             _mm256_set1_epi16(step_count - 1));
}

ZELK_AVX2 inline __m256i load(const std::int32_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Two registers of 32-bit values as one of sixteen 16-bit ones; in the
// order add_squares() sums them back.
ZELK_AVX2 inline __m256i pack(const std::int32_t* first, const std::int32_t* second) {
  return _mm256_packs_epi32(load(first), load(second));
}

// The continuations of sixteen states from `at` (the second eight are
// those from `second`), the least of each into `costs` (its second eight
// only if `both`): the nearest codes alone, magnitude 4 first with `lift`,
// two of magnitude 7 first with `climb`.
template <bool lift, bool climb>
ZELK_AVX2 inline void sixteen(const std::int32_t* signals, const std::int32_t* step_indices,
                              std::size_t at, std::size_t second, const int* targets, int count,
                              std::uint32_t* costs, bool both) {
  const __m256i zero = _mm256_setzero_si256();
  Chain a{pack(signals + at, signals + second), pack(step_indices + at, step_indices + second),
          zero, zero};
  Chain b = a;
  Chain c = a;
  for (int j = 0; j < count; ++j) {
    const __m256i x = _mm256_set1_epi16(static_cast<std::int16_t>(targets[j]));
    advance(a, x);
    if (lift) {
      if (j == 0) {
        advance_by<4>(b, x);
      } else {
        advance(b, x);
      }
    }
    if (climb) {
      if (j < 2) {
        advance_by<7>(c, x);
      } else {
        advance(c, x);
      }
    }
  }
  __m256i low = a.low;
  __m256i high = a.high;
  if (lift) {
    low = _mm256_min_epu32(low, b.low);
    high = _mm256_min_epu32(high, b.high);
  }
  if (climb) {
    low = _mm256_min_epu32(low, c.low);
    high = _mm256_min_epu32(high, c.high);
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(costs + at), low);
  if (both) _mm256_storeu_si256(reinterpret_cast<__m256i*>(costs + second), high);
}

template <bool lift, bool climb>
ZELK_AVX2 void all_states(const std::int32_t* signals, const std::int32_t* step_indices,
                          std::size_t states, const int* targets, int count, std::uint32_t* costs) {
  std::size_t at = 0;
  for (; at + 2 * per_register <= states; at += 2 * per_register) {
    sixteen<lift, climb>(signals, step_indices, at, at + per_register, targets, count, costs, true);
  }
  // A last register alone: twice over, its second copy not stored.
  if (at < states) {
    sixteen<lift, climb>(signals, step_indices, at, at, targets, count, costs, false);
  }
}

ZELK_AVX2 void costs_avx2(const std::int32_t* signals, const std::int32_t* step_indices,
                          std::size_t states, const int* targets, int count, bool lift,
                          std::uint32_t* costs, bool climb) {
  costs_by_setting(all_states<true, true>, all_states<true, false>, all_states<false, false>,
                   signals, step_indices, states, targets, count, lift, costs, climb);
}

}  // namespace search_look_ahead

#endif
