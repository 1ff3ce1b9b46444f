// The SourceFormat that the header stage fills for a mono PCM file, for the
// tests, the benchmarks and the fuzz targets that convert in memory.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "convert/stream_io.h"
#include "format/wav_header.h"
#include "run/source.h"

// Source and destination rates the conversion's tests share: those of
// common files to the machine's rate, and pairs at the ends of the 32-bit
// range, whose products pass 32 bits.
using RatePair = std::pair<std::uint32_t, std::uint32_t>;
inline const std::vector<RatePair> common_rate_pairs = {
    {22050, 15600}, {44100, 15600}, {7800, 15600}, {6000, 15600}, {15600, 15600}};
inline const std::vector<RatePair> extreme_rate_pairs = {
    {1, 4294967295u},           {4294967295u, 1},           {4294967295u, 3},
    {4294967294u, 4294967295u}, {4294967295u, 4294967294u}, {3, 7}};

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

// The format of a whole file in memory as zelk reads its header; false when
// zelk does not read the header (a multi-channel one it does).
inline bool header_format(const std::vector<std::uint8_t>& file, SourceFormat& format) {
  MemoryReader reader(file.data(), file.size());
  const SourceHeader source = read_source_header(reader);
  format = source.format;
  return source.readable();
}
