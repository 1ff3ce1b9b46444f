// The look-ahead of the searching encoder in AVX-512 registers: thirty-two
// candidate states a register, in 16-bit lanes, the same integer steps as
// the portable loop (the AVX2 form's comments say why 16 bits hold them).
// A step size is one two-table permute of the 49 steps, where AVX2 takes
// seven byte shuffles and six blends, and the bits of the nearest magnitude
// are comparisons into mask registers that select the additions: about a
// third of the AVX2 form's instructions for as many states. Compiled for
// AVX-512 function by function and run only where cpu_has_avx512().
#include "encode/cpu_dispatch.h"
#include "encode/search_look_ahead.h"

#if defined(ZELK_AVX512_BUILD)

#include <immintrin.h>

#include <algorithm>

#include "format/adpcm.h"

namespace search_look_ahead {

namespace {

constexpr std::size_t width = 32;  // 16-bit lanes a register

struct Steps {
  __m512i low;   // step_table[0..31]
  __m512i high;  // step_table[32..48], then 48's repeated
};

ZELK_AVX512 inline Steps make_steps() {
  alignas(64) std::int16_t low[width];
  alignas(64) std::int16_t high[width];
  for (std::size_t i = 0; i < width; ++i) {
    low[i] = static_cast<std::int16_t>(step_table[i]);
    high[i] =
        static_cast<std::int16_t>(step_table[std::min<std::size_t>(width + i, step_count - 1)]);
  }
  return {_mm512_load_si512(low), _mm512_load_si512(high)};
}

// The AVX-512 intrinsics that pass an undefined register through the lanes
// a mask leaves out make GCC 12 warn that it may be used uninitialised; with
// every lane selected and a defined register to pass, they do the same.
ZELK_AVX512 inline __m512i min_32(__m512i a, __m512i b) {
  return _mm512_mask_min_epu32(a, 0xffff, a, b);
}
ZELK_AVX512 inline __m512i permute_64(__m512i index, __m512i a) {
  return _mm512_mask_permutexvar_epi64(a, 0xff, index, a);
}

// One chain of the continuation for thirty-two states. The squared errors
// are summed in 32 bits: those of the words 0-3 of each 128-bit block in
// `low`, of the words 4-7 in `high` (as the unpacking puts them).
struct Chain {
  __m512i signal;
  __m512i index;
  __m512i low;
  __m512i high;
};

ZELK_AVX512 inline void add_squares(Chain& c, __m512i error) {
  const __m512i zero = _mm512_setzero_si512();
  const __m512i first = _mm512_unpacklo_epi16(error, zero);
  const __m512i second = _mm512_unpackhi_epi16(error, zero);
  c.low = _mm512_add_epi32(c.low, _mm512_madd_epi16(first, first));
  c.high = _mm512_add_epi32(c.high, _mm512_madd_epi16(second, second));
}

// The signal moved by `move` in the target's direction (a rise at d = 0),
// clamped.
ZELK_AVX512 inline __m512i moved(__m512i signal, __m512i move, __m512i d) {
  const __mmask32 down = _mm512_movepi16_mask(d);
  const __m512i to = _mm512_mask_sub_epi16(_mm512_add_epi16(signal, move), down, signal, move);
  return _mm512_min_epi16(_mm512_max_epi16(to, _mm512_set1_epi16(min_signal)),
                          _mm512_set1_epi16(max_signal));
}

// One code of the continuation: the nearest of the eight moves in the
// target's direction, its magnitude found bit by bit from the top as in
// the AVX2 form.
ZELK_AVX512 inline void advance(Chain& c, __m512i x, const Steps& t) {
  const __m512i s = _mm512_permutex2var_epi16(t.low, c.index, t.high);
  const __m512i e = _mm512_srai_epi16(s, 3);
  const __m512i q = _mm512_srai_epi16(s, 2);
  const __m512i h = _mm512_srai_epi16(s, 1);
  const __m512i d = _mm512_sub_epi16(x, c.signal);
  const __m512i a2 = _mm512_slli_epi16(_mm512_abs_epi16(d), 1);
  const __m512i e2 = _mm512_add_epi16(e, e);
  const __m512i qh = _mm512_add_epi16(q, h);
  const __mmask32 bit2 = _mm512_cmpgt_epi16_mask(a2, _mm512_add_epi16(_mm512_add_epi16(e2, qh), s));
  const __m512i with2 = _mm512_mask_add_epi16(e2, bit2, e2, _mm512_add_epi16(s, s));
  const __mmask32 bit1 = _mm512_cmpgt_epi16_mask(a2, _mm512_add_epi16(with2, qh));
  const __m512i with1 = _mm512_mask_add_epi16(with2, bit1, with2, _mm512_add_epi16(h, h));
  const __mmask32 bit0 = _mm512_cmpgt_epi16_mask(a2, _mm512_add_epi16(with1, q));
  const __m512i move =
      _mm512_srli_epi16(_mm512_mask_add_epi16(with1, bit0, with1, _mm512_add_epi16(q, q)), 1);
  c.signal = moved(c.signal, move, d);
  add_squares(c, _mm512_sub_epi16(x, c.signal));
  // The index moves by -1 below magnitude 4, else by 2 + 4 bit1 + 2 bit0.
  __m512i up =
      _mm512_mask_add_epi16(_mm512_set1_epi16(2), bit1, _mm512_set1_epi16(2), _mm512_set1_epi16(4));
  up = _mm512_mask_add_epi16(up, bit0, up, _mm512_set1_epi16(2));
  const __m512i adjust = _mm512_mask_blend_epi16(bit2, _mm512_set1_epi16(-1), up);
  c.index =
      _mm512_min_epi16(_mm512_max_epi16(_mm512_add_epi16(c.index, adjust), _mm512_setzero_si512()),
                       _mm512_set1_epi16(step_count - 1));
}

// The same with a fixed magnitude of 4 or more in the target's direction.
template <int magnitude>
ZELK_AVX512 inline void advance_by(Chain& c, __m512i x, const Steps& t) {
  static_assert(magnitude >= 4 && magnitude <= 7, "a move that raises the step index");
  const __m512i s = _mm512_permutex2var_epi16(t.low, c.index, t.high);
  const __m512i d = _mm512_sub_epi16(x, c.signal);
  __m512i move = _mm512_add_epi16(_mm512_srai_epi16(s, 3), s);
  if (magnitude & 2) move = _mm512_add_epi16(move, _mm512_srai_epi16(s, 1));
  if (magnitude & 1) move = _mm512_add_epi16(move, _mm512_srai_epi16(s, 2));
  c.signal = moved(c.signal, move, d);
  add_squares(c, _mm512_sub_epi16(x, c.signal));
  c.index = _mm512_min_epi16(_mm512_add_epi16(c.index, _mm512_set1_epi16(2 * magnitude - 6)),
                             _mm512_set1_epi16(step_count - 1));
}

// Up to thirty-two 32-bit values from `p` as 16-bit lanes in their order;
// those past `mask` 0. The pack interleaves the two registers by four
// lanes, and the permute of 64-bit pieces puts them back.
ZELK_AVX512 inline __m512i load_words(const std::int32_t* p, __mmask32 mask) {
  const __m512i first = _mm512_maskz_loadu_epi32(static_cast<__mmask16>(mask), p);
  const __m512i second = _mm512_maskz_loadu_epi32(static_cast<__mmask16>(mask >> 16), p + 16);
  return permute_64(_mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7), _mm512_packs_epi32(first, second));
}

// Each chain's operations depend on the last: the continuations of up to
// `registers` x 32 states side by side, from `at`, those of lane k of
// register r where bit k of masks[r] is set. The least of each into `costs`:
// the nearest codes alone, magnitude 4 first with `lift`, two of magnitude 7
// first with `climb`.
template <bool lift, bool climb, int registers>
ZELK_AVX512 inline void block(const std::int32_t* signals, const std::int32_t* step_indices,
                              const __mmask32* masks, const int* targets, int count,
                              std::uint32_t* costs, const Steps& t) {
  const __m512i zero = _mm512_setzero_si512();
  Chain a[registers];
  Chain b[registers];
  Chain c[registers];
  for (int r = 0; r < registers; ++r) {
    a[r] = {load_words(signals + width * r, masks[r]),
            load_words(step_indices + width * r, masks[r]), zero, zero};
    b[r] = a[r];
    c[r] = a[r];
  }
  for (int j = 0; j < count; ++j) {
    const __m512i x = _mm512_set1_epi16(static_cast<std::int16_t>(targets[j]));
    for (int r = 0; r < registers; ++r) {
      advance(a[r], x, t);
      if (lift) {
        if (j == 0) {
          advance_by<4>(b[r], x, t);
        } else {
          advance(b[r], x, t);
        }
      }
      if (climb) {
        if (j < 2) {
          advance_by<7>(c[r], x, t);
        } else {
          advance(c[r], x, t);
        }
      }
    }
  }
  // Back in the order of the states: block k of `low` holds states 8k to
  // 8k + 3, of `high` 8k + 4 to 8k + 7.
  const __m512i first_half =
      _mm512_setr_epi32(0, 1, 2, 3, 16, 17, 18, 19, 4, 5, 6, 7, 20, 21, 22, 23);
  const __m512i second_half =
      _mm512_setr_epi32(8, 9, 10, 11, 24, 25, 26, 27, 12, 13, 14, 15, 28, 29, 30, 31);
  for (int r = 0; r < registers; ++r) {
    __m512i low = a[r].low;
    __m512i high = a[r].high;
    if (lift) {
      low = min_32(low, b[r].low);
      high = min_32(high, b[r].high);
    }
    if (climb) {
      low = min_32(low, c[r].low);
      high = min_32(high, c[r].high);
    }
    std::uint32_t* const to = costs + width * r;
    _mm512_mask_storeu_epi32(to, static_cast<__mmask16>(masks[r]),
                             _mm512_permutex2var_epi32(low, first_half, high));
    _mm512_mask_storeu_epi32(to + 16, static_cast<__mmask16>(masks[r] >> 16),
                             _mm512_permutex2var_epi32(low, second_half, high));
  }
}

// The lanes of a register from `left` states on.
inline __mmask32 lanes_of(std::size_t left) {
  return static_cast<__mmask32>(left >= width ? ~0u : (1u << left) - 1);
}

// Two registers at a time while more than one is left.
template <bool lift, bool climb>
ZELK_AVX512 void all_states(const std::int32_t* signals, const std::int32_t* step_indices,
                            std::size_t states, const int* targets, int count,
                            std::uint32_t* costs) {
  const Steps t = make_steps();
  std::size_t at = 0;
  for (; at + width < states; at += 2 * width) {
    const __mmask32 masks[2] = {lanes_of(states - at), lanes_of(states - at - width)};
    block<lift, climb, 2>(signals + at, step_indices + at, masks, targets, count, costs + at, t);
  }
  if (at < states) {
    const __mmask32 masks[1] = {lanes_of(states - at)};
    block<lift, climb, 1>(signals + at, step_indices + at, masks, targets, count, costs + at, t);
  }
}

}  // namespace

ZELK_AVX512 void costs_avx512(const std::int32_t* signals, const std::int32_t* step_indices,
                              std::size_t states, const int* targets, int count, bool lift,
                              std::uint32_t* costs, bool climb) {
  costs_by_setting(all_states<true, true>, all_states<true, false>, all_states<false, false>,
                   signals, step_indices, states, targets, count, lift, costs, climb);
}

}  // namespace search_look_ahead

#endif
