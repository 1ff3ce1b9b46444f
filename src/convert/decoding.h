// The decoding: ADPCM bytes in, a WAV file of the 16-bit samples the machine
// plays out, over a reader and a writer (stream_io.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "convert/stream_io.h"

// Source bytes read per chunk; each yields two samples, 4 bytes of output.
constexpr std::size_t decode_chunk_size = 5000;

// Writes the WAV header for `source_size` bytes of codes (at most
// max_decodable_size) at `rate` Hz, then decodes exactly that many bytes
// from `source`, from the machine's starting state, and flushes `dest`. A
// source that ends early (cut short since its size was taken) is a failed
// read: the header already promised its size.
RunOutcome decode(ByteReader& source, std::uint64_t source_size, ByteWriter& dest,
                  std::uint32_t rate);
