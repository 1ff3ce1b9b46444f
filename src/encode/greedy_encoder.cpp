#include "encode/greedy_encoder.h"

std::size_t GreedyEncoder::encode(const Sample* samples, std::size_t count, std::uint8_t* codes) {
  // The state lives in a local so that each code waits only for the
  // encoder's chain from the code before.
  GreedyStep encoder(state_);
  for (std::size_t i = 0; i < count; ++i) codes[i] = encoder.encode(samples[i]);
  state_ = encoder.state();
  return count;
}
