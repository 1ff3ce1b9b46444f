// The codes an encoder gives a stream, through the packed bytes it writes:
// the stream's bytes unpacked, and the last unpaired code from the packer.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "encode/code_encoder.h"

// All codes of a stream, given to the encoder in blocks of the sizes
// `blocks` cycles through.
inline std::vector<std::uint8_t> stream_codes(CodeEncoder& encoder,
                                              const std::vector<Sample>& samples,
                                              const std::vector<std::size_t>& blocks) {
  CodePacker packer;
  std::vector<std::uint8_t> bytes(samples.size() / 2 + encoder.max_held() / 2 + 2);
  std::size_t n = 0;
  std::size_t at = 0;
  for (std::size_t i = 0; at < samples.size(); ++i) {
    const std::size_t count = std::min(blocks[i % blocks.size()], samples.size() - at);
    n += encoder.encode_packed(samples.data() + at, count, packer, bytes.data() + n);
    at += count;
  }
  n += encoder.finish_packed(packer, bytes.data() + n);
  std::vector<std::uint8_t> codes;
  for (std::size_t i = 0; i < n; ++i) {
    codes.push_back(bytes[i] & 15u);
    codes.push_back(static_cast<std::uint8_t>(bytes[i] >> 4));
  }
  if (!packer.at_byte_start()) codes.push_back(packer.pending());
  return codes;
}
