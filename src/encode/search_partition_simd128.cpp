// The split of the candidates in WebAssembly's 128-bit vectors, for the
// page: four at a time, each side's lanes gathered to the front of a vector
// by a byte swizzle chosen by the mask of its lanes, and stored whole; the
// same lists as the portable loop. Compiled only into the page's SIMD128
// build.
#include "encode/cpu_dispatch.h"
#include "encode/search_partition.h"

#if defined(ZELK_SIMD128_BUILD)

#include <wasm_simd128.h>

#include <algorithm>

#include "encode/search_compress_simd128.h"

namespace search_partition {

namespace {

using search_compress::swizzles;

// The first lanes of `numbers` (32 bits each, below 2^16) as 16 bits each,
// four of them into `to`.
inline void store_numbers(std::uint16_t* to, v128_t numbers) {
  wasm_v128_store64_lane(to, wasm_u16x8_narrow_i32x4(numbers, numbers), 0);
}

inline v128_t gathered(v128_t lanes, unsigned mask) {
  return wasm_i8x16_swizzle(lanes, wasm_v128_load(swizzles.bytes[mask]));
}

}  // namespace

void split_simd128(Split& split) {
  const v128_t lanes = wasm_i32x4_make(0, 1, 2, 3);
  // The least cost: lanes past the last candidate count as the greatest.
  v128_t lowest = wasm_i32x4_splat(-1);
  for (std::size_t i = 0; i < split.count; i += 4) {
    const v128_t absent = wasm_i32x4_ge(
        lanes, wasm_i32x4_splat(static_cast<int>(std::min<std::size_t>(split.count - i, 4))));
    lowest = wasm_u32x4_min(lowest, wasm_v128_or(wasm_v128_load(split.costs + i), absent));
  }
  lowest = wasm_u32x4_min(lowest, wasm_i32x4_shuffle(lowest, lowest, 2, 3, 0, 1));
  lowest = wasm_u32x4_min(lowest, wasm_i32x4_shuffle(lowest, lowest, 1, 0, 3, 2));
  split.least = wasm_u32x4_extract_lane(lowest, 0);
  std::size_t in_front = 0;
  std::size_t in_rest = 0;
  const v128_t least = wasm_i32x4_splat(static_cast<int>(split.least));
  const v128_t bound = wasm_i32x4_splat(static_cast<int>(split.bound));
  const v128_t limit = wasm_i32x4_splat(static_cast<int>(split.limit));
  for (std::size_t i = 0; i < split.count; i += 4) {
    const v128_t cost = wasm_i32x4_sub(wasm_v128_load(split.costs + i), least);
    const v128_t within = wasm_u32x4_le(cost, bound);
    const v128_t reach = wasm_u32x4_lt(cost, limit);
    const auto present = (1u << std::min<std::size_t>(split.count - i, 4)) - 1;
    const unsigned front_mask = wasm_i32x4_bitmask(within) & present;
    const unsigned rest_mask = wasm_i32x4_bitmask(wasm_v128_andnot(reach, within)) & present;
    const v128_t numbers = wasm_i32x4_add(lanes, wasm_i32x4_splat(static_cast<int>(i)));
    const v128_t states = gathered(wasm_v128_load(split.states + i), front_mask);
    wasm_v128_store(
        split.front_signals + in_front,
        wasm_i32x4_sub(wasm_v128_and(states, wasm_i32x4_splat(4095)), wasm_i32x4_splat(2048)));
    wasm_v128_store(split.front_step_indices + in_front, wasm_u32x4_shr(states, 12));
    store_numbers(split.front + in_front, gathered(numbers, front_mask));
    store_numbers(split.rest + in_rest, gathered(numbers, rest_mask));
    in_front += static_cast<std::size_t>(__builtin_popcount(front_mask));
    in_rest += static_cast<std::size_t>(__builtin_popcount(rest_mask));
  }
  split.in_front = in_front;
  split.in_rest = in_rest;
}

}  // namespace search_partition

#endif
