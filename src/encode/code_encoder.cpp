/*
 * Packs codes into bytes by way of codes_, which grows when needed and never shrinks here.
 */
#include "encode/code_encoder.h"

std::size_t CodeEncoder::encode_packed(const Sample* samples, std::size_t count, CodePacker& packer,
                                       std::uint8_t* out) {
  // Codes held back earlier may come out too: 100 samples after 8 held can give 108.
  if (codes_.size() < count + max_held()) codes_.resize(count + max_held());
  return packer.pack(codes_.data(), encode(samples, count, codes_.data()), out);
}

std::size_t CodeEncoder::finish_packed(CodePacker& packer, std::uint8_t* out) {
  if (codes_.size() < max_held()) codes_.resize(max_held());
  return packer.pack(codes_.data(), finish(codes_.data()), out);
}
