// Rebuilding the signal from 4-bit OKI ADPCM codes as the X68K's ADPCM
// hardware does when it plays them: a 12-bit signal from 0, step index 0.
#pragma once

#include <cstddef>
#include <cstdint>

#include "adpcm_encoder.h"

// The hardware's state: the signal it outputs (kept within -2048..2047) and
// the index into step_table (kept within 0..48). Playback starts from zero.
struct AdpcmDecoderState {
  std::int16_t signal = 0;
  std::int16_t step_index = 0;
};

// Applies one 4-bit code and returns the new signal. With s the step size,
// the change is s/8 + (bit 2 ? s : 0) + (bit 1 ? s/2 : 0) + (bit 0 ? s/4 : 0),
// each term truncated on its own; bit 3 makes it a fall.
std::int16_t decode_code(AdpcmDecoderState& state, std::uint8_t code);

// Decodes `size` bytes, two codes each with the low nibble first, into
// 2 * size 16-bit samples (the signal times 16) in `out`.
void decode_bytes(AdpcmDecoderState& state, const std::uint8_t* in, std::size_t size,
                  std::int16_t* out);
