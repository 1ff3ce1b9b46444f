// The tries of a step in WebAssembly's 128-bit vectors, for the page: the
// tries of one survivor side by side in two vectors of four lanes, the lanes
// it does not try dropped by a byte swizzle, the same list as the portable
// loop. Compiled only into the page's SIMD128 build.
#include "encode/cpu_dispatch.h"
#include "encode/search_expand.h"

#if defined(ZELK_SIMD128_BUILD)

#include <wasm_simd128.h>

#include "encode/search_compress_simd128.h"
#include "encode/search_tables.h"
#include "format/adpcm.h"

namespace search_expand {

namespace {

using search_compress::swizzles;

// For each step index, each rank's move, code and next step index in one
// word, move << 10 | code << 6 | next step index, rank k at k + 1: so that
// the neighbours of the nearest three, one below and one above, are read
// without a test at either end (there the entry is 0, and not tried).
struct Entries {
  alignas(16) std::int32_t rank[step_count][20];
};

constexpr Entries make_entries() {
  Entries made{};
  for (std::size_t index = 0; index < step_count; ++index) {
    const search_model::Row& row = search_model::table[index];
    for (std::size_t k = 0; k < 16; ++k) {
      made.rank[index][k + 1] =
          row.offset[k] * 1024 + search_model::code_of_rank[k] * 64 + row.next_index[k];
    }
  }
  return made;
}

constexpr Entries entries = make_entries();

// The tries of four lanes of entries from one survivor: the costs, the
// states with their slots above them, and the origins.
struct Lanes {
  v128_t costs;
  v128_t words;
  v128_t origins;
};

inline Lanes tries_of(v128_t entry, v128_t node_signal, v128_t node_cost, v128_t target,
                      v128_t slot_mask, v128_t parent) {
  const v128_t signal =
      wasm_i32x4_min(wasm_i32x4_max(wasm_i32x4_add(node_signal, wasm_i32x4_shr(entry, 10)),
                                    wasm_i32x4_splat(min_signal)),
                     wasm_i32x4_splat(max_signal));
  const v128_t error = wasm_i32x4_sub(target, signal);
  const v128_t state = wasm_v128_or(wasm_i32x4_shl(wasm_v128_and(entry, wasm_i32x4_splat(63)), 12),
                                    wasm_i32x4_sub(signal, wasm_i32x4_splat(min_signal)));
  const v128_t slot = wasm_v128_and(
      wasm_u32x4_shr(wasm_i32x4_mul(state, wasm_i32x4_splat(static_cast<int>(0x9E3779B1u))), 16),
      slot_mask);
  return {wasm_i32x4_add(node_cost, wasm_i32x4_mul(error, error)),
          wasm_v128_or(state, wasm_i32x4_shl(slot, state_bits)),
          wasm_v128_or(parent, wasm_v128_and(entry, wasm_i32x4_splat(15 << 6)))};
}

// The lanes of `mask` to the front, stored at `count` of `words`, `paths`
// and `origins`, each cost above its number; how many.
inline std::size_t store_kept(const Lanes& lanes, unsigned mask, std::size_t count,
                              std::uint32_t* words, std::uint64_t* paths, std::uint32_t* origins) {
  const v128_t kept = wasm_v128_load(swizzles.bytes[mask]);
  const v128_t costs = wasm_i8x16_swizzle(lanes.costs, kept);
  const v128_t numbers =
      wasm_i32x4_add(wasm_i32x4_splat(static_cast<int>(count)), wasm_i32x4_make(0, 1, 2, 3));
  wasm_v128_store(words + count, wasm_i8x16_swizzle(lanes.words, kept));
  wasm_v128_store(paths + count, wasm_i32x4_shuffle(numbers, costs, 0, 4, 1, 5));
  wasm_v128_store(paths + count + 2, wasm_i32x4_shuffle(numbers, costs, 2, 6, 3, 7));
  wasm_v128_store(origins + count, wasm_i8x16_swizzle(lanes.origins, kept));
  return static_cast<std::size_t>(__builtin_popcount(mask));
}

}  // namespace

// For three nearest codes, the lanes: the nearest three and the largest
// move; the lifting one, and before a jump the neighbours of the nearest
// and the first of the two codes towards the jump. The second comes after
// them, alone.
void tries_simd128(Expansion& x) {
  if (x.nearest != 3) {
    tries_portable(x);
    return;
  }
  // The fields in locals: the stores could otherwise alias them.
  const int target = x.target;
  const int jump_size = x.jump_size;
  const bool lifts = x.lift;
  const std::uint32_t slot_mask = x.slot_mask;
  std::uint32_t* const words = x.words;
  std::uint64_t* const paths = x.paths;
  std::uint32_t* const origins = x.origins;
  const v128_t slot_masks = wasm_i32x4_splat(static_cast<int>(slot_mask));
  const v128_t targets = wasm_i32x4_splat(target);
  const std::size_t towards = x.jump_up ? 13 : 2;
  const std::size_t second_towards = x.jump_up ? 14 : 1;
  std::size_t count = 0;
  for (std::size_t parent = 0; parent < x.parents; ++parent) {
    const int node_signal = x.signals[parent];
    const auto node_index = static_cast<std::size_t>(x.step_indices[parent]);
    const std::uint32_t node_cost = x.costs[parent];
    const auto difference = static_cast<std::int16_t>(target - node_signal);
    const auto first = static_cast<std::size_t>(count_below(
        search_model::windows_of_3.sum[node_index], static_cast<std::int16_t>(2 * difference)));
    const bool up = difference >= 0;
    const std::size_t largest = up ? 15 : 0;
    const std::size_t lifting = up ? 12 : 3;
    const bool edge = jump_size > 2 * step_table[node_index];
    // Which lanes are tried: the nearest always, the largest and the
    // lifting move where they are not among them, the neighbours where
    // there are.
    const bool apart = largest < first || largest >= first + 3;
    const bool lift_apart = lifts && (lifting < first || lifting >= first + 3);
    const unsigned low_mask = 7u | unsigned{apart} << 3;
    const unsigned high_mask =
        unsigned{lift_apart} |
        (edge ? unsigned{first > 0} << 1 | unsigned{first + 3 < 16} << 2 | 8u : 0u);
    // Rank k at row[k + 1].
    const std::int32_t* const row = entries.rank[node_index];
    const v128_t low_entries =
        wasm_i32x4_replace_lane(wasm_v128_load(row + first + 1), 3, row[largest + 1]);
    const v128_t high_entries =
        wasm_i32x4_make(row[lifting + 1], row[first], row[first + 4], row[towards + 1]);
    const v128_t signals = wasm_i32x4_splat(node_signal);
    const v128_t costs = wasm_i32x4_splat(static_cast<int>(node_cost));
    const v128_t parents = wasm_i32x4_splat(static_cast<int>(parent));
    count += store_kept(tries_of(low_entries, signals, costs, targets, slot_masks, parents),
                        low_mask, count, words, paths, origins);
    count += store_kept(tries_of(high_entries, signals, costs, targets, slot_masks, parents),
                        high_mask, count, words, paths, origins);
    if (edge) {
      add_packed_try(row[second_towards + 1], node_signal, target, node_cost, parent, slot_mask,
                     words, paths, origins, count);
    }
  }
  x.count = count;
}

}  // namespace search_expand

#endif
