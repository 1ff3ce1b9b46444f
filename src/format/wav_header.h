// The canonical 44-byte RIFF/WAVE header, the one layout zelk reads and the
// one zelk-decode writes, all fields little-endian:
//
//   0 "RIFF"   4 RIFF size = 36 + data size   8 "WAVE"   12 "fmt "
//   16 format chunk size = 16   20 format tag = 1 (integer PCM)
//   22 channels   24 rate   28 byte rate = block align x rate
//   32 block align (bytes per frame)   34 bits per sample
//   36 "data"   40 data size
//
// The samples follow at offset 44. Which headers zelk takes is judged in
// one place, run/source.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

constexpr std::size_t wav_header_size = 44;

struct SourceFormat {
  std::uint32_t data_size = 0;  // RIFF chunk size - 36, as the header states it
  std::uint16_t channels = 0;
  std::uint32_t source_rate = 0;  // Hz
  std::uint16_t block_align = 0;  // bytes per frame
  std::uint16_t bits = 0;         // 8 or 16
  std::int16_t shift = 0;         // 12 - bits: to the 12-bit scale
};

std::uint16_t read_u16le(const std::uint8_t* bytes);
std::uint32_t read_u32le(const std::uint8_t* bytes);

// The size the report announces for the destination, in bytes:
// floor(floor(data size / 2 / block align) x dest rate / source rate),
// exact for every field value. It is worked out from the header alone, and
// can differ by a few bytes from what the frame choice gives when the rate
// goes up.
std::uint64_t destination_size(const SourceFormat& format, std::uint32_t dest_rate);

using WavHeader = std::array<std::uint8_t, wav_header_size>;

// The highest rate whose byte rate as 16-bit mono (2 x rate) fits in 32 bits.
constexpr std::uint32_t max_wav_rate = 0x7fffffffu;

// The longest ADPCM source whose WAV file the header can describe: each byte
// holds two codes, each code becomes a 2-byte sample, and the RIFF size,
// 36 + 4 x bytes, must fit in 32 bits.
constexpr std::uint64_t max_decodable_size = (0xffffffffull - 36) / 4;

// The header of a 16-bit mono file with `data_size` bytes of samples at `rate` Hz.
WavHeader build_wav_header(std::uint32_t rate, std::uint32_t data_size);
