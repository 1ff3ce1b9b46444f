#include "encode/greedy_encoder.h"

std::size_t GreedyEncoder::encode(const Sample* samples, std::size_t count, std::uint8_t* codes) {
  // The state lives in a local so that each code waits only for the
  // encoder's chain from the code before.
  GreedyStep encoder(state_);
  for (std::size_t i = 0; i < count; ++i) codes[i] = encoder.encode(samples[i]);
  state_ = encoder.state();
  return count;
}

std::size_t GreedyEncoder::encode_packed(const Sample* samples, std::size_t count,
                                         CodePacker& packer, std::uint8_t* out) {
  GreedyStep encoder(state_);
  std::size_t i = 0;
  std::size_t written = 0;
  // A code pending from before completes the first byte; the pairs then
  // start on a byte boundary, and an odd code left at the end is pending.
  if (count > 0 && !packer.at_byte_start()) {
    written += packer.pack_one(encoder.encode(samples[i++]), out);
  }
  const std::size_t pairs = (count - i) / 2;
  for (std::size_t p = 0; p < pairs; ++p, i += 2) {
    const std::uint8_t low = encoder.encode(samples[i]);
    out[written++] = static_cast<std::uint8_t>(low | encoder.encode(samples[i + 1]) << 4);
  }
  packer.count_pairs(pairs);
  if (i < count) written += packer.pack_one(encoder.encode(samples[i]), out + written);
  state_ = encoder.state();
  return written;
}
