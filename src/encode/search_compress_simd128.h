// For the SIMD128 kernels of the search that keep some of four 32-bit
// lanes: for each mask of four lanes, the bytes of the lanes set, lowest
// first, so that one byte swizzle gathers them to the front of a vector,
// in their order (the lanes behind them are zero).
#pragma once

#include <cstdint>

namespace search_compress {

struct Swizzles {
  alignas(16) std::uint8_t bytes[16][16];
};

constexpr Swizzles make_swizzles() {
  Swizzles made{};
  for (int mask = 0; mask < 16; ++mask) {
    int at = 0;
    for (int lane = 0; lane < 4; ++lane) {
      if (mask >> lane & 1) {
        for (int b = 0; b < 4; ++b)
          made.bytes[mask][4 * at + b] = static_cast<std::uint8_t>(4 * lane + b);
        ++at;
      }
    }
    // Past them, out of range: zero.
    for (int b = 4 * at; b < 16; ++b) made.bytes[mask][b] = 0x80;
  }
  return made;
}

inline constexpr Swizzles swizzles = make_swizzles();

}  // namespace search_compress
