// The canonical 44-byte header of the WAV files zelk-decode writes: 16-bit
// mono PCM, all fields little-endian:
//   "RIFF" <36 + data size> "WAVEfmt " 16 <format 1> <1 channel> <rate>
//   <byte rate = 2 x rate> <block align 2> <16 bits> "data" <data size>
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

constexpr std::size_t wav_header_size = 44;
using WavHeader = std::array<std::uint8_t, wav_header_size>;

// The highest rate whose byte rate (2 x rate) fits in the header's 32 bits.
constexpr std::uint32_t max_wav_rate = 0x7fffffffu;

// The longest ADPCM source whose WAV file the header can describe: each byte
// holds two codes, each code becomes a 2-byte sample, and the RIFF size,
// 36 + 4 x bytes, must fit in 32 bits.
constexpr std::uint64_t max_decodable_size = (0xffffffffull - 36) / 4;

// The header for `data_size` bytes of samples at `rate` Hz.
WavHeader build_wav_header(std::uint32_t rate, std::uint32_t data_size);
