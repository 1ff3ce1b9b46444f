// The tries of a step in AVX2 registers: the tries of one survivor side by
// side, eight lanes, the lanes it does not try dropped by a permutation, the
// same list as the portable loop. Compiled for AVX2 function by function and
// run only where the CPU has it.
#include "encode/cpu_dispatch.h"
#include "encode/search_compress.h"
#include "encode/search_expand.h"

#if defined(ZELK_AVX2_BUILD)

#include <immintrin.h>

#include "encode/search_tables.h"
#include "format/adpcm.h"

namespace search_expand {

namespace {

// For each step index, each rank's move, code and next step index in one
// word: move << 10 | code << 6 | next step index.
struct Entries {
  alignas(32) std::int32_t rank[step_count][16];
};

constexpr Entries make_entries() {
  Entries made{};
  for (std::size_t index = 0; index < step_count; ++index) {
    for (std::size_t k = 0; k < 16; ++k) {
      const search_model::Row& row = search_model::table[index];
      made.rank[index][k] =
          row.offset[k] * 1024 + search_model::code_of_rank[k] * 64 + row.next_index[k];
    }
  }
  return made;
}

constexpr Entries entries = make_entries();

// The lanes tried, by whether the lifting move is tried, whether the
// target lies above and the first of the nearest three: the nearest, the
// largest move where it is not among them, the lifting one likewise.
struct Masks {
  std::uint8_t lanes[2][2][16];
};

constexpr Masks make_masks() {
  Masks made{};
  for (int lift = 0; lift < 2; ++lift) {
    for (int up = 0; up < 2; ++up) {
      for (int first = 0; first < 16; ++first) {
        const int largest = up ? 15 : 0;
        const int lifting = up ? 12 : 3;
        const bool apart = largest < first || largest >= first + 3;
        const bool lift_apart = lift && (lifting < first || lifting >= first + 3);
        made.lanes[lift][up][first] = static_cast<std::uint8_t>(7 | apart << 3 | lift_apart << 4);
      }
    }
  }
  return made;
}

constexpr Masks masks = make_masks();

// And before a jump: the neighbours of the nearest where there are, the
// first code towards the jump always.
struct EdgeMasks {
  std::uint8_t lanes[16];
};

constexpr EdgeMasks make_edge_masks() {
  EdgeMasks made{};
  for (int first = 0; first < 16; ++first) {
    made.lanes[first] =
        static_cast<std::uint8_t>((first > 0) << 5 | (first + 3 < 16) << 6 | 1 << 7);
  }
  return made;
}

constexpr EdgeMasks edge_masks = make_edge_masks();

}  // namespace

ZELK_AVX2 inline __m256i load(const void* p) {
  return _mm256_loadu_si256(static_cast<const __m256i*>(p));
}

ZELK_AVX2 inline void store(void* p, __m256i v) {
  _mm256_storeu_si256(static_cast<__m256i*>(p), v);
}

// The lanes, for three nearest codes: the nearest three, the largest move
// and the lifting one, and before a jump the neighbours of the nearest and
// the first of the two codes towards the jump; the second comes after them,
// alone.
ZELK_AVX2 void tries_avx2(Expansion& x) {
  if (x.nearest != 3) {
    tries_portable(x);
    return;
  }
  // The fields in locals: the stores could otherwise alias them.
  const int target = x.target;
  const int jump_size = x.jump_size;
  const std::uint32_t slot_mask = x.slot_mask;
  std::uint32_t* const words = x.words;
  std::uint64_t* const paths = x.paths;
  std::uint32_t* const origins = x.origins;
  const __m256i slot_masks = _mm256_set1_epi32(static_cast<int>(slot_mask));
  const __m256i golden = _mm256_set1_epi32(static_cast<int>(0x9E3779B1u));
  const std::uint8_t(*const lanes)[16] = masks.lanes[x.lift ? 1 : 0];
  const __m256i from_first = _mm256_setr_epi32(-1, -1, -1, 0, 0, -1, -1, 0);
  const int towards = x.jump_up ? 13 : 2;
  const std::size_t second_towards = x.jump_up ? 14 : 1;
  // The ranks of either way, picked by a load: whether the target lies
  // above a survivor is a coin toss, which a branch would mispredict.
  alignas(32) const std::int32_t ways[2][8] = {{0, 1, 2, 0, 3, -1, 3, towards},
                                               {0, 1, 2, 15, 12, -1, 3, towards}};
  const __m256i targets = _mm256_set1_epi32(target);
  const __m256i low = _mm256_set1_epi32(min_signal);
  const __m256i high = _mm256_set1_epi32(max_signal);
  const __m256i places = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  std::size_t count = 0;
  for (std::size_t parent = 0; parent < x.parents; ++parent) {
    const int node_signal = x.signals[parent];
    const auto node_index = static_cast<std::size_t>(x.step_indices[parent]);
    const std::uint32_t node_cost = x.costs[parent];
    const auto difference = static_cast<std::int16_t>(target - node_signal);
    const auto first = static_cast<std::size_t>(count_below(
        search_model::windows_of_3.sum[node_index], static_cast<std::int16_t>(2 * difference)));
    const bool up = difference >= 0;
    const bool edge = jump_size > 2 * step_table[node_index];
    const unsigned mask =
        lanes[up][first] | (edge_masks.lanes[first] & (0u - static_cast<unsigned>(edge)));
    const __m256i ranks =
        _mm256_add_epi32(_mm256_and_si256(_mm256_set1_epi32(static_cast<int>(first)), from_first),
                         load(ways[up ? 1 : 0]));
    // The entry of each rank: the lower eight or the upper by its bit 3.
    const std::int32_t* const row = entries.rank[node_index];
    const __m256 lower = _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(load(row), ranks));
    const __m256 upper = _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(load(row + 8), ranks));
    const __m256i entry = _mm256_castps_si256(
        _mm256_blendv_ps(lower, upper, _mm256_castsi256_ps(_mm256_slli_epi32(ranks, 28))));
    const __m256i signal = _mm256_min_epi32(
        _mm256_max_epi32(
            _mm256_add_epi32(_mm256_set1_epi32(node_signal), _mm256_srai_epi32(entry, 10)), low),
        high);
    const __m256i error = _mm256_sub_epi32(targets, signal);
    const __m256i cost = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(node_cost)),
                                          _mm256_mullo_epi32(error, error));
    const __m256i state =
        _mm256_or_si256(_mm256_slli_epi32(_mm256_and_si256(entry, _mm256_set1_epi32(63)), 12),
                        _mm256_sub_epi32(signal, low));
    // The state with its slot above it; the parent with the code above it.
    const __m256i slot =
        _mm256_and_si256(_mm256_srli_epi32(_mm256_mullo_epi32(state, golden), 16), slot_masks);
    const __m256i low_word = _mm256_or_si256(state, _mm256_slli_epi32(slot, state_bits));
    const __m256i origin = _mm256_or_si256(_mm256_set1_epi32(static_cast<int>(parent)),
                                           _mm256_and_si256(entry, _mm256_set1_epi32(15 << 6)));
    // Kept lanes to the front, each cost above its number.
    const __m256i kept = load(search_compress::gathers.lane[mask]);
    const __m256i kept_costs = _mm256_permutevar8x32_epi32(cost, kept);
    const __m256i numbers = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(count)), places);
    const __m256i low_pairs = _mm256_unpacklo_epi32(numbers, kept_costs);
    const __m256i high_pairs = _mm256_unpackhi_epi32(numbers, kept_costs);
    store(words + count, _mm256_permutevar8x32_epi32(low_word, kept));
    store(paths + count, _mm256_permute2x128_si256(low_pairs, high_pairs, 0x20));
    store(paths + count + 4, _mm256_permute2x128_si256(low_pairs, high_pairs, 0x31));
    store(origins + count, _mm256_permutevar8x32_epi32(origin, kept));
    count += static_cast<std::size_t>(__builtin_popcount(mask));
    if (edge) {
      add_packed_try(row[second_towards], node_signal, target, node_cost, parent, slot_mask, words,
                     paths, origins, count);
    }
  }
  x.count = count;
}

}  // namespace search_expand

#endif
