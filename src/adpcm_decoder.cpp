/*
 * Each code's change is sized by the step that the codes before it selected, so a stream must be
 * decoded in order through one state.
 */
#include "adpcm_decoder.h"

std::int16_t decode_code(AdpcmDecoderState& state, std::uint8_t code) {
  const int s = step_table[static_cast<std::size_t>(state.step_index)];
  // From a fresh state s is 16, so code 7 adds 2 + 16 + 8 + 4 = 30.
  int delta = s / 8;
  if (code & 4) delta += s;
  if (code & 2) delta += s / 2;
  if (code & 1) delta += s / 4;
  int signal = (code & 8) ? state.signal - delta : state.signal + delta;
  if (signal < -2048) signal = -2048;
  if (signal > 2047) signal = 2047;
  state.signal = static_cast<std::int16_t>(signal);

  // Takes effect from the next code on; the limits below keep that code's step_table lookup in
  // bounds.
  int index = state.step_index + index_adjust[code & 15u];
  if (index < 0) index = 0;
  if (index > step_count - 1) index = step_count - 1;
  state.step_index = static_cast<std::int16_t>(index);
  return state.signal;
}

void decode_bytes(AdpcmDecoderState& state, const std::uint8_t* in, std::size_t size,
                  std::int16_t* out) {
  for (std::size_t i = 0; i < size; ++i) {
    // -2048..2047 times 16 is -32768..32752: always a 16-bit sample.
    out[2 * i] = static_cast<std::int16_t>(decode_code(state, in[i] & 15u) * 16);
    out[2 * i + 1] = static_cast<std::int16_t>(decode_code(state, in[i] >> 4) * 16);
  }
}
