// The conversion on data in memory, behind the public header's entry points
// for it (include/zelk/core.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "encode/code_encoder.h"

// The stream for samples on the 12-bit scale (0..4095, silence at 2048), one
// code each: (count / 2) bytes.
std::vector<std::uint8_t> encode_samples(const Sample* samples, std::size_t count,
                                         EncoderKind kind = EncoderKind::greedy);

// The stream for a mono WAV file in memory with the canonical header, at
// `dest_rate` Hz (1 or more), as zelk writes it. False, and `out` left as it
// was, when zelk would refuse the file.
bool convert_wav(const std::uint8_t* wav, std::size_t size, std::uint32_t dest_rate,
                 EncoderKind kind, std::vector<std::uint8_t>& out);
