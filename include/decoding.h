// The decoding loop: ADPCM bytes in, a WAV file of 16-bit samples out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Source bytes read per chunk; each yields two samples, 4 bytes of output.
constexpr std::size_t decode_chunk_size = 5000;

// Writes the WAV header for `source_size` bytes of codes (at most
// max_decodable_size) at `rate` Hz, then decodes exactly that many bytes from
// the stream's position, from the hardware's starting state. Ends the run on
// a failed read, a source that ends early, or a failed write or flush.
void decode(std::FILE* source, const char* source_name, std::uint64_t source_size, std::FILE* dest,
            const char* dest_name, std::uint32_t rate);
