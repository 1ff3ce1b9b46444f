/*
 * Runs the encoder or the whole conversion over buffers: encode_samples packs into one vector
 * sized beforehand, while convert_wav hands convert the same reader the header was read from.
 */
#include "run/in_memory.h"

#include <utility>

#include "convert/conversion.h"
#include "encode/encoders.h"
#include "run/source.h"

std::vector<std::uint8_t> encode_samples(const Sample* samples, std::size_t count,
                                         EncoderKind kind) {
  const auto encoder = make_encoder(kind);
  CodePacker packer;
  // With 5 samples and a max_held() of 0 this is 5 / 2 + 1 = 3 bytes; the resize below cuts it to
  // the bytes written.
  std::vector<std::uint8_t> out((count + encoder->max_held()) / 2 + 1);
  std::size_t bytes = encoder->encode_packed(samples, count, packer, out.data());
  bytes += encoder->finish_packed(packer, out.data() + bytes);
  out.resize(bytes);
  return out;
}

bool convert_wav(const std::uint8_t* wav, std::size_t size, std::uint32_t dest_rate,
                 EncoderKind kind, std::vector<std::uint8_t>& out) {
  MemoryReader source(wav, size);
  const SourceHeader header = read_source_header(source);
  if (dest_rate == 0 || header.verdict != SourceVerdict::accepted) return false;
  VectorWriter dest;
  convert(header.format, dest_rate, kind, source, dest);
  out = std::move(dest.bytes());
  return true;
}
