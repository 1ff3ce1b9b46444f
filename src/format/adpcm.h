// The X68K's ADPCM: 4-bit OKI ADPCM, as the machine's decoder plays it.
//
// A stream is a bare sequence of bytes, two 4-bit codes each: the earlier
// code in bits 0..3, the later in bits 4..7. There is no header, and the
// rate is not stored: the machine plays at the rate it is set to.
//
// The decoder keeps a 12-bit signal, starting at 0 and clamped to
// -2048..2047, and a step index into 49 step sizes s = floor(16 * 1.1^i),
// starting at 0. A code's bit 3 is its sign (1: the signal falls), and its
// magnitude m = bits 0..2 moves the signal by
//
//     step_move(s, m) = s/8 + (bit 2: s) + (bit 1: s/2) + (bit 0: s/4),
//
// each term truncated on its own. Then the step index moves by
// index_adjust[code] (-1 for magnitudes 0..3, +2, +4, +6, +8 for 4..7),
// kept within 0..48. step_move is strictly increasing in m for every step,
// which the encoders use to find the nearest codes by search.
//
// This file is the only place that writes these rules down; every table
// elsewhere is built from the functions below.
#pragma once

#include <array>
#include <cstddef>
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

// How far a code of magnitude `magnitude` (0..7) moves the signal at step size `step`.
constexpr int step_move(int step, int magnitude) {
  return step / 8 + (magnitude & 4 ? step : 0) + (magnitude & 2 ? step / 2 : 0) +
         (magnitude & 1 ? step / 4 : 0);
}

// The step index after `code` (0..15) at step index `index`.
constexpr int next_step_index(int index, int code) {
  const int next = index + index_adjust[static_cast<std::size_t>(code & 15)];
  if (next < 0) return 0;
  if (next > step_count - 1) return step_count - 1;
  return next;
}

constexpr int min_signal = -2048;
constexpr int max_signal = 2047;

// The encoders take samples on an unsigned 12-bit scale, 0..4095: the
// decoder's signal plus 2048. The decoder's 0, where it starts and where
// silence lies, is mid_scale there.
constexpr int mid_scale = -min_signal;

constexpr int clamp_signal(int signal) {
  return signal < min_signal ? min_signal : signal > max_signal ? max_signal : signal;
}

// The decoder's state. Playback starts from zero.
struct AdpcmDecoderState {
  std::int16_t signal = 0;
  std::int16_t step_index = 0;
};

// Applies one 4-bit code and returns the new signal.
inline std::int16_t decode_code(AdpcmDecoderState& state, std::uint8_t code) {
  const int move = step_move(step_table[static_cast<std::size_t>(state.step_index)], code & 7);
  state.signal =
      static_cast<std::int16_t>(clamp_signal(code & 8 ? state.signal - move : state.signal + move));
  state.step_index = static_cast<std::int16_t>(next_step_index(state.step_index, code));
  return state.signal;
}

// Decodes `size` bytes, two codes each with the low nibble first, into
// 2 * size 16-bit samples (the signal times 16) in `out`.
void decode_bytes(AdpcmDecoderState& state, const std::uint8_t* in, std::size_t size,
                  std::int16_t* out);
