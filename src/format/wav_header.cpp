/*
 * Reads and writes little-endian fields byte by byte, whatever the host's byte order, to build the
 * WAV header, and works out a destination's announced size.
 */
#include "format/wav_header.h"

#include <algorithm>

std::uint16_t read_u16le(const std::uint8_t* bytes) {
  return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

std::uint32_t read_u32le(const std::uint8_t* bytes) {
  // Each byte is widened before its shift: as a promoted int, a top byte of 128 or more would
  // overflow at << 24.
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

std::uint64_t destination_size(const SourceFormat& format, std::uint32_t dest_rate) {
  // Two codes share a byte, hence the halving: 1000 bytes of 2-byte frames give 250. Neither
  // block_align nor source_rate may be zero.
  const std::uint64_t frames = format.data_size / 2 / format.block_align;
  return frames * dest_rate / format.source_rate;
}

namespace {

void put_u16le(std::uint8_t* at, std::uint16_t value) {
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}

void put_u32le(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// A chunk or form id: its characters without the terminating NUL.
template <std::size_t n>
void put_id(std::uint8_t* at, const char (&id)[n]) {
  std::copy_n(id, n - 1, at);
}

}  // namespace

WavHeader build_wav_header(std::uint32_t rate, std::uint32_t data_size) {
  WavHeader header{};
  std::uint8_t* h = header.data();
  put_id(h, "RIFF");
  // 36 is the header left after this field; the sum wraps once data_size passes 0xffffffff - 36.
  put_u32le(h + 4, 36 + data_size);
  put_id(h + 8, "WAVEfmt ");
  put_u32le(h + 16, 16);
  put_u16le(h + 20, 1);  // integer PCM
  put_u16le(h + 22, 1);  // channels
  put_u32le(h + 24, rate);
  put_u32le(h + 28, 2 * rate);  // bytes per second
  put_u16le(h + 32, 2);         // bytes per frame
  put_u16le(h + 34, 16);        // bits per sample
  put_id(h + 36, "data");
  put_u32le(h + 40, data_size);
  return header;
}
