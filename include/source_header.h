// The canonical 44-byte RIFF/WAVE header, the only layout zelk accepts:
// "RIFF" size "WAVE" "fmt " 16 <PCM format> "data" size, all little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

constexpr std::size_t header_size = 44;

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

// Fills `format` from the header bytes and tells whether the header is one
// zelk can convert (the channel count is checked later, after the report).
bool parse_source_header(const std::uint8_t* header, SourceFormat& format);

// The size the report announces for the destination, in bytes. Exact for
// every field value: the product is formed in 64 bits.
std::uint64_t destination_size(const SourceFormat& format, std::uint32_t dest_rate);

void print_report(const SourceFormat& format, std::uint32_t dest_rate);

// Reads and checks the header of `source`, prints the report and returns the
// format, with the stream just after the header. Ends the run on a header it
// cannot convert, a multi-channel source or a read error.
SourceFormat read_source_header(std::FILE* source, const char* source_name,
                                std::uint32_t dest_rate);
