// The look-ahead of the searching encoder in WebAssembly's 128-bit vectors,
// for the page: the same integer steps as the portable loop, four states a
// vector, two vectors for each register of eight (per_register). Compiled
// only into the page's SIMD128 build; the page loads the build without it
// where the browser has no SIMD128.
#include "encode/cpu_dispatch.h"
#include "encode/search_look_ahead.h"

#if defined(ZELK_SIMD128_BUILD)

#include <wasm_simd128.h>

#include "format/adpcm.h"

namespace search_look_ahead {

namespace {

// The step of each of four step indices (0..48), read lane by lane: the
// lanes' moves to and from scalars cost less than any shuffle of a table of
// 49 steps in 16-byte vectors.
inline v128_t step_of(v128_t index) {
  return wasm_i32x4_make(step_table[static_cast<std::size_t>(wasm_i32x4_extract_lane(index, 0))],
                         step_table[static_cast<std::size_t>(wasm_i32x4_extract_lane(index, 1))],
                         step_table[static_cast<std::size_t>(wasm_i32x4_extract_lane(index, 2))],
                         step_table[static_cast<std::size_t>(wasm_i32x4_extract_lane(index, 3))]);
}

// `value` negated where `d` is below 0, as the move towards the target.
inline v128_t towards(v128_t value, v128_t d) {
  const v128_t below = wasm_i32x4_shr(d, 31);
  return wasm_i32x4_sub(wasm_v128_xor(value, below), below);
}

inline v128_t clamped_signal(v128_t signal) {
  return wasm_i32x4_min(wasm_i32x4_max(signal, wasm_i32x4_splat(min_signal)),
                        wasm_i32x4_splat(max_signal));
}

// One code of the continuation for four states, the magnitude found bit by
// bit from the top as the AVX2 form does (search_look_ahead_avx2.cpp).
inline void advance(v128_t& signal, v128_t& index, v128_t& sum, v128_t x) {
  const v128_t s = step_of(index);
  const v128_t e = wasm_i32x4_shr(s, 3);
  const v128_t q = wasm_i32x4_shr(s, 2);
  const v128_t h = wasm_i32x4_shr(s, 1);
  const v128_t d = wasm_i32x4_sub(x, signal);
  const v128_t a2 = wasm_i32x4_shl(wasm_i32x4_abs(d), 1);
  const v128_t e2 = wasm_i32x4_add(e, e);
  const v128_t qh = wasm_i32x4_add(q, h);
  const v128_t bit2 = wasm_i32x4_gt(a2, wasm_i32x4_add(wasm_i32x4_add(e2, qh), s));
  const v128_t with2 = wasm_i32x4_add(e2, wasm_v128_and(bit2, wasm_i32x4_add(s, s)));
  const v128_t bit1 = wasm_i32x4_gt(a2, wasm_i32x4_add(with2, qh));
  const v128_t with1 = wasm_i32x4_add(with2, wasm_v128_and(bit1, wasm_i32x4_add(h, h)));
  const v128_t bit0 = wasm_i32x4_gt(a2, wasm_i32x4_add(with1, q));
  const v128_t move =
      wasm_u32x4_shr(wasm_i32x4_add(with1, wasm_v128_and(bit0, wasm_i32x4_add(q, q))), 1);
  signal = clamped_signal(wasm_i32x4_add(signal, towards(move, d)));
  const v128_t error = wasm_i32x4_sub(x, signal);
  sum = wasm_i32x4_add(sum, wasm_i32x4_mul(error, error));
  // The index moves by -1 below magnitude 4, else by 2 + 4 bit1 + 2 bit0.
  const v128_t up = wasm_i32x4_add(wasm_i32x4_add(wasm_v128_and(bit1, wasm_i32x4_splat(4)),
                                                  wasm_v128_and(bit0, wasm_i32x4_splat(2))),
                                   wasm_i32x4_splat(2));
  const v128_t adjust = wasm_v128_bitselect(up, wasm_i32x4_splat(-1), bit2);
  index = wasm_i32x4_min(wasm_i32x4_max(wasm_i32x4_add(index, adjust), wasm_i32x4_splat(0)),
                         wasm_i32x4_splat(step_count - 1));
}

// The same with a fixed magnitude of 4 or more in the target's direction.
template <int magnitude>
inline void advance_by(v128_t& signal, v128_t& index, v128_t& sum, v128_t x) {
  static_assert(magnitude >= 4 && magnitude <= 7, "a move that raises the step index");
  const v128_t s = step_of(index);
  const v128_t d = wasm_i32x4_sub(x, signal);
  v128_t move = wasm_i32x4_add(wasm_i32x4_shr(s, 3), s);
  if (magnitude & 2) move = wasm_i32x4_add(move, wasm_i32x4_shr(s, 1));
  if (magnitude & 1) move = wasm_i32x4_add(move, wasm_i32x4_shr(s, 2));
  signal = clamped_signal(wasm_i32x4_add(signal, towards(move, d)));
  const v128_t error = wasm_i32x4_sub(x, signal);
  sum = wasm_i32x4_add(sum, wasm_i32x4_mul(error, error));
  index = wasm_i32x4_min(wasm_i32x4_add(index, wasm_i32x4_splat(2 * magnitude - 6)),
                         wasm_i32x4_splat(step_count - 1));
}

// The continuations of eight states (two vectors each) side by side, so
// that their chains of dependent steps overlap: the nearest codes alone,
// with `lift` magnitude 4 first, with `climb` magnitude 7 for the first two.
template <bool lift, bool climb>
inline void costs_of_eight(const std::int32_t* signals, const std::int32_t* step_indices,
                           const int* targets, int count, std::uint32_t* costs) {
  constexpr int ways = 1 + int{lift} + int{climb};
  v128_t signal[ways][2];
  v128_t index[ways][2];
  v128_t sum[ways][2];
  for (int way = 0; way < ways; ++way) {
    for (int half = 0; half < 2; ++half) {
      signal[way][half] = wasm_v128_load(signals + 4 * half);
      index[way][half] = wasm_v128_load(step_indices + 4 * half);
      sum[way][half] = wasm_i32x4_splat(0);
    }
  }
  for (int j = 0; j < count; ++j) {
    const v128_t x = wasm_i32x4_splat(targets[j]);
    for (int half = 0; half < 2; ++half) {
      advance(signal[0][half], index[0][half], sum[0][half], x);
      if (lift) {
        if (j == 0) {
          advance_by<4>(signal[1][half], index[1][half], sum[1][half], x);
        } else {
          advance(signal[1][half], index[1][half], sum[1][half], x);
        }
      }
      if (climb) {
        if (j < 2) {
          advance_by<7>(signal[ways - 1][half], index[ways - 1][half], sum[ways - 1][half], x);
        } else {
          advance(signal[ways - 1][half], index[ways - 1][half], sum[ways - 1][half], x);
        }
      }
    }
  }
  for (int half = 0; half < 2; ++half) {
    v128_t least = sum[0][half];
    for (int way = 1; way < ways; ++way) least = wasm_u32x4_min(least, sum[way][half]);
    wasm_v128_store(costs + 4 * half, least);
  }
}

}  // namespace

void costs_simd128(const std::int32_t* signals, const std::int32_t* step_indices,
                   std::size_t states, const int* targets, int count, bool lift,
                   std::uint32_t* costs, bool climb) {
  if (climb && !lift && count > 0) {
    // Without the lift: the portable loop, which this setting is for.
    costs_portable(signals, step_indices, states, targets, count, lift, costs, climb);
    return;
  }
  for (std::size_t at = 0; at < states; at += per_register) {
    if (lift && climb) {
      costs_of_eight<true, true>(signals + at, step_indices + at, targets, count, costs + at);
    } else if (lift) {
      costs_of_eight<true, false>(signals + at, step_indices + at, targets, count, costs + at);
    } else {
      costs_of_eight<false, false>(signals + at, step_indices + at, targets, count, costs + at);
    }
  }
}

}  // namespace search_look_ahead

#endif
