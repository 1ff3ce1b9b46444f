// The snapshot of a searching encoder that the threaded search compares
// (parallel_search.h): when two encoders' states are equal, so are all
// their later codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Everything of a SearchEncoder that its later codes depend on: the
// survivors in their order with their costs above the best, the undecided
// codes as each survivor's way back through the held steps, the samples
// waiting for the look-ahead and the bounds carried from one step to the
// next. Two encoders with equal states given the same samples write the
// same codes from then on, however each got there.
struct SearchState {
  std::vector<std::int32_t> survivors;  // signal, step index and cost of each
  std::vector<std::uint8_t> ways;       // per held step back, its nodes on the survivors' ways
  std::vector<int> waiting;
  std::size_t best = 0;
  std::size_t held = 0;
  std::uint32_t last_rank = 0;
  std::uint32_t widen = 0;
  std::uint32_t shift = 0;

  bool operator==(const SearchState& other) const {
    return best == other.best && held == other.held && last_rank == other.last_rank &&
           widen == other.widen && shift == other.shift && waiting == other.waiting &&
           survivors == other.survivors && ways == other.ways;
  }
  bool operator!=(const SearchState& other) const { return !(*this == other); }
};
