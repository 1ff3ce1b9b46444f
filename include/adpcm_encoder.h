// 4-bit OKI ADPCM as the X68K plays it: 12-bit samples, 49 step sizes
// growing by a factor of 1.1, one sign bit and three magnitude bits per code.
#pragma once

#include <array>
#include <cstdint>

constexpr int step_count = 49;
using StepTable = std::array<std::int16_t, step_count>;

// floor(16 * 1.1^i), computed in integers so that every platform gets the
// same table: a/b tracks 1.1^i, scaled back whenever b grows past 100000.
constexpr StepTable build_step_table() {
  StepTable table{};
  std::int32_t a = 1;
  std::int32_t b = 1;
  for (int i = 0; i < step_count; ++i) {
    table[i] = static_cast<std::int16_t>(a * 16 / b);
    a *= 11;
    b *= 10;
    if (b > 100000) {
      a /= 10;
      b /= 10;
    }
  }
  return table;
}

inline constexpr StepTable step_table = build_step_table();

// How far the step index moves after each code; the sign bit does not matter.
inline constexpr std::array<std::int8_t, 16> index_adjust = {-1, -1, -1, -1, 2, 4, 6, 8,
                                                             -1, -1, -1, -1, 2, 4, 6, 8};

// What a decoder of the code stream so far would hold. The predictor starts
// at mid-scale of the 8-bit range (2047 on the 0..4080 scale) and is never
// clamped: each code moves it at most an eighth of a step past the sample.
struct AdpcmState {
  std::int16_t predictor = 2047;
  std::int16_t step_index = 0;
};

// Encodes one sample on the 12-bit scale (0..4080 or -2048..2047) and
// returns its 4-bit code. Bit 3 is the sign (the predictor goes down), bit 2
// a whole step, bit 1 half a step, bit 0 a quarter; an eighth is always added.
std::uint8_t encode_sample(AdpcmState& state, int x);
