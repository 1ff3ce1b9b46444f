/*
 * Unpacks ADPCM bytes into 16-bit samples, carrying the decoder state across calls so that a
 * stream can be decoded in pieces.
 */
#include "format/adpcm.h"

void decode_bytes(AdpcmDecoderState& state, const std::uint8_t* in, std::size_t size,
                  std::int16_t* out) {
  for (std::size_t i = 0; i < size; ++i) {
    // -2048..2047 times 16 is -32768..32752: always a 16-bit sample.
    out[2 * i] = static_cast<std::int16_t>(decode_code(state, in[i] & 15u) * 16);
    out[2 * i + 1] = static_cast<std::int16_t>(decode_code(state, in[i] >> 4) * 16);
  }
}
