/*
 * Encodes in memory, either a bare sample array fed straight to an encoder or a mono WAV image
 * whose header is parsed and whose remaining bytes go through convert().
 */
#include "convert/in_memory.h"

#include <algorithm>

#include "convert/conversion.h"
#include "encode/encoders.h"
#include "format/wav_header.h"

std::vector<std::uint8_t> encode_samples(const Sample* samples, std::size_t count,
                                         EncoderKind kind) {
  const auto encoder = make_encoder(kind);
  CodePacker packer;
  // Room for two codes a byte, counting samples the encoder may hold back until finish_packed: 5
  // samples with none held get 3 bytes.
  std::vector<std::uint8_t> out((count + encoder->max_held()) / 2 + 1);
  std::size_t bytes = encoder->encode_packed(samples, count, packer, out.data());
  bytes += encoder->finish_packed(packer, out.data() + bytes);
  out.resize(bytes);
  return out;
}

bool convert_wav(const std::uint8_t* wav, std::size_t size, std::uint32_t dest_rate,
                 EncoderKind kind, std::vector<std::uint8_t>& out) {
  std::uint8_t header[wav_header_size] = {};
  // A shorter input leaves the header's tail zero instead of being read past its end.
  std::copy_n(wav, std::min(size, wav_header_size), header);
  SourceFormat format;
  if (dest_rate == 0 || !parse_source_header(header, format) || format.channels != 1) return false;
  const std::size_t data = size < wav_header_size ? 0 : size - wav_header_size;
  MemoryReader source(wav + (size - data), data);
  VectorWriter dest;
  convert(format, dest_rate, kind, source, dest);
  // Reached only once the header is accepted, so a false return leaves out untouched.
  out = std::move(dest.bytes());
  return true;
}
