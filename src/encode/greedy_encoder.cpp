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
  // One code at a time, as the format defines them: the reference that the
  // faster encoders' bytes are tested against.
  GreedyStep encoder(state_);
  std::size_t written = 0;
  for (std::size_t i = 0; i < count; ++i) {
    written += packer.pack_one(encoder.encode(samples[i]), out + written);
  }
  state_ = encoder.state();
  return written;
}
