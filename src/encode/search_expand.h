// The tries of a step of the searching encoder: every survivor extended by
// each of its codes (search_encoder.h says which), as a list in the order in
// which the beam merges them (search_beam.cpp). It runs over every survivor
// of every step, so it comes in portable C++ (search_expand.cpp), in AVX2
// (search_expand_avx2.cpp) and, for the page, in WebAssembly's SIMD128
// (search_expand_simd128.cpp), with the same lists; cpu_dispatch.h picks one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/adpcm.h"

namespace search_expand {

// A try: the state it reaches (18 bits) with that state's slot in the table
// of the states reached (at most 14 bits) above it, its word; and its path,
// the cost of its path above its number in the list, so that the lesser of
// two paths is the cheaper, and the earlier on a tie. Its origin apart: the
// parent (below 64) and the code above it.
constexpr std::uint32_t state_bits = 18;

constexpr std::uint32_t slot_of(std::uint32_t state, std::uint32_t mask) {
  return (state * 0x9E3779B1u) >> 16 & mask;
}

constexpr std::uint32_t word_of(std::uint32_t state, std::uint32_t slot) {
  return slot << state_bits | state;
}

constexpr std::uint64_t path_of(std::uint32_t cost, std::size_t number) {
  return std::uint64_t{cost} << 32 | number;
}

constexpr std::uint32_t origin_of(std::uint32_t parent, std::uint32_t code) {
  return parent | code << 6;
}

// The one try the vector forms list apart, from a packed entry of their
// rows: the move above bit 10, the code in bits 6 to 9, the next step index
// below. Written at `count`, which it moves on.
inline void add_packed_try(std::int32_t entry, int node_signal, int target, std::uint32_t node_cost,
                           std::size_t parent, std::uint32_t slot_mask, std::uint32_t* words,
                           std::uint64_t* paths, std::uint32_t* origins, std::size_t& count) {
  const int moved = clamp_signal(node_signal + (entry >> 10));
  const int off = target - moved;
  const auto reached =
      static_cast<std::uint32_t>(entry & 63) << 12 | static_cast<std::uint32_t>(moved - min_signal);
  words[count] = word_of(reached, slot_of(reached, slot_mask));
  paths[count] = path_of(node_cost + static_cast<std::uint32_t>(off * off), count);
  origins[count] =
      origin_of(static_cast<std::uint32_t>(parent), static_cast<std::uint32_t>(entry >> 6 & 15));
  ++count;
}

// The most tries of one survivor: the nearest codes, the largest and the
// lifting move, and before a jump four more.
constexpr std::size_t extra_tries = 6;

struct Expansion {
  // The survivors.
  const std::int32_t* signals;
  const std::int32_t* step_indices;
  const std::uint32_t* costs;
  std::size_t parents;
  int target;     // -2048..2047
  int nearest;    // codes nearest the target (1..15)
  bool lift;      // and the smallest move towards it that lifts the step index
  int jump_size;  // the jump of the targets ahead that calls for the codes around it (0: none)
  bool jump_up;
  std::uint32_t slot_mask;  // below 2^14
  // Written, for each try in order: its word (word_of), its path
  // (path_of) and its origin (origin_of). Each may be written up to 8
  // entries past the last try.
  std::uint32_t* words;
  std::uint64_t* paths;
  std::uint32_t* origins;
  std::size_t count;
};

void tries_portable(Expansion& x);
// Only where cpu_has_avx2().
void tries_avx2(Expansion& x);
// Only in a build for WebAssembly with SIMD128 (cpu_has_simd128()).
void tries_simd128(Expansion& x);

}  // namespace search_expand
