// The look-ahead of the searching encoder in WebAssembly's 128-bit vectors,
// for the page: eight candidate states a vector (one register of
// per_register), in 16-bit lanes, the same integer steps as the portable
// loop. As in the AVX2 form (search_look_ahead_avx2.cpp), every value of a
// step fits 16 bits but the squared errors, which are summed in two vectors
// of 32-bit lanes. Compiled only into the page's SIMD128 build; the page
// loads the build without it where the browser has no SIMD128.
#include "encode/cpu_dispatch.h"
#include "encode/search_look_ahead.h"

#if defined(ZELK_SIMD128_BUILD)

#include <wasm_simd128.h>

#include <algorithm>

#include "format/adpcm.h"

namespace search_look_ahead {

namespace {

// The steps' low and high bytes, 16 step indices a vector: the bytes of the
// steps of the indices 16k to 16k + 15 in vector k (0 past the last).
struct StepBytes {
  alignas(16) std::uint8_t low[4][16];
  alignas(16) std::uint8_t high[4][16];
};

constexpr StepBytes make_step_bytes() {
  StepBytes made{};
  for (std::size_t index = 0; index < step_count; ++index) {
    const auto step = static_cast<std::uint16_t>(step_table[index]);
    made.low[index / 16][index % 16] = static_cast<std::uint8_t>(step & 0xff);
    made.high[index / 16][index % 16] = static_cast<std::uint8_t>(step >> 8);
  }
  return made;
}

constexpr StepBytes step_bytes = make_step_bytes();
static_assert(step_count <= 4 * 16, "four vectors hold every step");
static_assert(step_table[15] < 256, "no high bytes in the first vector");

// The steps of the step indices (0..48) of two chains, `first` and
// `second`, eight each, without a lookup lane by lane, which is on the chain
// of dependent operations from one code of the continuation to the next.
// The sixteen indices as bytes, a byte swizzle of each vector of step bytes
// picks the bytes of the indices it holds, less 16k, and gives 0 for the
// others (an index outside 0..15); or-ed, the four give each index's byte.
inline void steps_of(v128_t first, v128_t second, v128_t& first_steps, v128_t& second_steps) {
  const v128_t indices = wasm_u8x16_narrow_i16x8(first, second);
  v128_t low = wasm_i8x16_swizzle(wasm_v128_load(step_bytes.low[0]), indices);
  // The steps of the first sixteen indices are below 256.
  v128_t high = wasm_i8x16_splat(0);
  for (int k = 1; k < 4; ++k) {
    const v128_t at = wasm_i8x16_sub(indices, wasm_i8x16_splat(static_cast<std::int8_t>(16 * k)));
    low = wasm_v128_or(low, wasm_i8x16_swizzle(wasm_v128_load(step_bytes.low[k]), at));
    high = wasm_v128_or(high, wasm_i8x16_swizzle(wasm_v128_load(step_bytes.high[k]), at));
  }
  first_steps =
      wasm_i8x16_shuffle(low, high, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
  second_steps =
      wasm_i8x16_shuffle(low, high, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
}

// The steps of one chain's indices.
inline v128_t step_of(v128_t index) {
  v128_t steps;
  v128_t unused;
  steps_of(index, index, steps, unused);
  return steps;
}

// `value` negated where `d` is below 0, as the move towards the target.
inline v128_t towards(v128_t value, v128_t d) {
  const v128_t below = wasm_i16x8_shr(d, 15);
  return wasm_i16x8_sub(wasm_v128_xor(value, below), below);
}

inline v128_t clamped_signal(v128_t signal) {
  return wasm_i16x8_min(wasm_i16x8_max(signal, wasm_i16x8_splat(min_signal)),
                        wasm_i16x8_splat(max_signal));
}

// One chain of the continuation for eight states: the squared errors of
// the first four summed in `low`, of the last four in `high`.
struct Chain {
  v128_t signal;
  v128_t index;
  v128_t low;
  v128_t high;
};

inline void add_squares(Chain& c, v128_t x) {
  const v128_t error = wasm_i16x8_sub(x, c.signal);
  c.low = wasm_i32x4_add(c.low, wasm_i32x4_extmul_low_i16x8(error, error));
  c.high = wasm_i32x4_add(c.high, wasm_i32x4_extmul_high_i16x8(error, error));
}

// One code of the continuation, the magnitude found bit by bit from the
// top as the AVX2 form does.
inline void advance(Chain& c, v128_t x, v128_t s) {
  const v128_t e = wasm_i16x8_shr(s, 3);
  const v128_t q = wasm_i16x8_shr(s, 2);
  const v128_t h = wasm_i16x8_shr(s, 1);
  const v128_t d = wasm_i16x8_sub(x, c.signal);
  const v128_t a2 = wasm_i16x8_shl(wasm_i16x8_abs(d), 1);
  const v128_t e2 = wasm_i16x8_add(e, e);
  const v128_t qh = wasm_i16x8_add(q, h);
  const v128_t bit2 = wasm_i16x8_gt(a2, wasm_i16x8_add(wasm_i16x8_add(e2, qh), s));
  const v128_t with2 = wasm_i16x8_add(e2, wasm_v128_and(bit2, wasm_i16x8_add(s, s)));
  const v128_t bit1 = wasm_i16x8_gt(a2, wasm_i16x8_add(with2, qh));
  const v128_t with1 = wasm_i16x8_add(with2, wasm_v128_and(bit1, wasm_i16x8_add(h, h)));
  const v128_t bit0 = wasm_i16x8_gt(a2, wasm_i16x8_add(with1, q));
  const v128_t move =
      wasm_u16x8_shr(wasm_i16x8_add(with1, wasm_v128_and(bit0, wasm_i16x8_add(q, q))), 1);
  c.signal = clamped_signal(wasm_i16x8_add(c.signal, towards(move, d)));
  add_squares(c, x);
  // The index moves by -1 below magnitude 4, else by 2 + 4 bit1 + 2 bit0.
  const v128_t up = wasm_i16x8_add(wasm_i16x8_add(wasm_v128_and(bit1, wasm_i16x8_splat(4)),
                                                  wasm_v128_and(bit0, wasm_i16x8_splat(2))),
                                   wasm_i16x8_splat(2));
  const v128_t adjust = wasm_v128_bitselect(up, wasm_i16x8_splat(-1), bit2);
  c.index = wasm_i16x8_min(wasm_i16x8_max(wasm_i16x8_add(c.index, adjust), wasm_i16x8_splat(0)),
                           wasm_i16x8_splat(step_count - 1));
}

// The same with a fixed magnitude of 4 or more in the target's direction.
template <int magnitude>
inline void advance_by(Chain& c, v128_t x, v128_t s) {
  static_assert(magnitude >= 4 && magnitude <= 7, "a move that raises the step index");
  const v128_t d = wasm_i16x8_sub(x, c.signal);
  v128_t move = wasm_i16x8_add(wasm_i16x8_shr(s, 3), s);
  if (magnitude & 2) move = wasm_i16x8_add(move, wasm_i16x8_shr(s, 1));
  if (magnitude & 1) move = wasm_i16x8_add(move, wasm_i16x8_shr(s, 2));
  c.signal = clamped_signal(wasm_i16x8_add(c.signal, towards(move, d)));
  add_squares(c, x);
  c.index = wasm_i16x8_min(wasm_i16x8_add(c.index, wasm_i16x8_splat(2 * magnitude - 6)),
                           wasm_i16x8_splat(step_count - 1));
}

// Eight 32-bit values as 16-bit ones, in their order.
inline v128_t narrowed(const std::int32_t* values) {
  return wasm_i16x8_narrow_i32x4(wasm_v128_load(values), wasm_v128_load(values + 4));
}

// The continuations of one register of states side by side, so that
// their chains of dependent steps overlap (with two registers at a time, as
// the AVX2 form does, the chains no longer fit WebAssembly's registers on
// x86-64, and it is slower), the least of each into `costs`: the nearest
// codes alone, with `lift` magnitude 4 first, with `climb` magnitude 7 for
// the first two.
template <bool lift, bool climb>
inline void eight(const std::int32_t* signals, const std::int32_t* step_indices, const int* targets,
                  int count, std::uint32_t* costs) {
  constexpr int ways = 1 + int{lift} + int{climb};
  Chain chains[ways];
  std::fill(
      chains, chains + ways,
      Chain{narrowed(signals), narrowed(step_indices), wasm_i32x4_splat(0), wasm_i32x4_splat(0)});
  for (int j = 0; j < count; ++j) {
    const v128_t x = wasm_i16x8_splat(static_cast<std::int16_t>(targets[j]));
    // The steps of two chains at a time.
    v128_t s[ways];
    if (ways == 1) {
      s[0] = step_of(chains[0].index);
    } else {
      steps_of(chains[0].index, chains[1].index, s[0], s[1]);
      if (ways == 3) s[ways - 1] = step_of(chains[ways - 1].index);
    }
    advance(chains[0], x, s[0]);
    if (lift) {
      if (j == 0) {
        advance_by<4>(chains[1], x, s[1]);
      } else {
        advance(chains[1], x, s[1]);
      }
    }
    if (climb) {
      if (j < 2) {
        advance_by<7>(chains[ways - 1], x, s[ways - 1]);
      } else {
        advance(chains[ways - 1], x, s[ways - 1]);
      }
    }
  }
  v128_t low = chains[0].low;
  v128_t high = chains[0].high;
  for (int way = 1; way < ways; ++way) {
    low = wasm_u32x4_min(low, chains[way].low);
    high = wasm_u32x4_min(high, chains[way].high);
  }
  wasm_v128_store(costs, low);
  wasm_v128_store(costs + 4, high);
}

template <bool lift, bool climb>
void all_states(const std::int32_t* signals, const std::int32_t* step_indices, std::size_t states,
                const int* targets, int count, std::uint32_t* costs) {
  for (std::size_t at = 0; at < states; at += per_register) {
    eight<lift, climb>(signals + at, step_indices + at, targets, count, costs + at);
  }
}

}  // namespace

void costs_simd128(const std::int32_t* signals, const std::int32_t* step_indices,
                   std::size_t states, const int* targets, int count, bool lift,
                   std::uint32_t* costs, bool climb) {
  costs_by_setting(all_states<true, true>, all_states<true, false>, all_states<false, false>,
                   signals, step_indices, states, targets, count, lift, costs, climb);
}

}  // namespace search_look_ahead

#endif
