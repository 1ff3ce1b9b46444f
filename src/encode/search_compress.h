// For the AVX2 kernels of the search that keep some of eight lanes: for each
// mask of eight lanes, the lanes set, lowest first, so that one permutation
// gathers them to the front of a register, in their order.
#pragma once

#include <cstdint>

namespace search_compress {

struct Gathers {
  alignas(32) std::int32_t lane[256][8];
};

constexpr Gathers make_gathers() {
  Gathers made{};
  for (int mask = 0; mask < 256; ++mask) {
    int at = 0;
    for (int lane = 0; lane < 8; ++lane) {
      if (mask >> lane & 1) made.lane[mask][at++] = lane;
    }
  }
  return made;
}

inline constexpr Gathers gathers = make_gathers();

}  // namespace search_compress
