// The SourceFormat that the header stage fills for a mono PCM file, for the
// tests, the benchmarks and the fuzz targets that convert in memory.
#pragma once

#include <cstdint>

#include "format/wav_header.h"

// `block_align` 0 stands for one sample a frame: bits / 8 bytes.
inline SourceFormat mono_format(std::uint16_t bits, std::uint32_t rate,
                                std::uint16_t block_align = 0) {
  SourceFormat f;
  f.channels = 1;
  f.bits = bits;
  f.shift = static_cast<std::int16_t>(12 - bits);
  f.source_rate = rate;
  f.block_align = block_align ? block_align : static_cast<std::uint16_t>(bits / 8);
  return f;
}
