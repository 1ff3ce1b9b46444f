// zelk's core: RIFF/WAVE PCM to the X68K's 4-bit ADPCM stream, and back to
// what the machine plays, with no I/O of its own. Link zelk::core
// (find_package(zelk)) and include <zelk/core.h>.
//
// Samples in memory, on the 12-bit scale (0..4095, silence at 2048):
//     std::vector<std::uint8_t> bytes = encode_samples(samples, count, EncoderKind::search);
// A mono WAV file in memory, to 15625 Hz:
//     std::vector<std::uint8_t> bytes;
//     bool accepted = convert_wav(wav, wav_size, 15625, EncoderKind::greedy, bytes);
// A stream: read and check the 44-byte header with read_source_header, then
// give convert() a ByteReader over the samples after it and a ByteWriter for
// the bytes, and a callback that learns of each chunk done:
//     RunOutcome outcome = convert(format, 15625, EncoderKind::greedy, reader, writer, on_chunk);
// What the machine plays from a stream: decode_bytes (format/adpcm.h), or
// decode() for a whole WAV file.
#pragma once

#include "convert/conversion.h"
#include "convert/decoding.h"
#include "format/adpcm.h"
#include "format/wav_header.h"
#include "run/in_memory.h"
#include "run/source.h"
