// The format's own encoder, one code at a time: each code's bits are set
// greedily from the difference between the sample and the predictor.
#pragma once

#include "encode/code_encoder.h"
#include "encode/greedy_reference.h"

class GreedyEncoder final : public CodeEncoder {
 public:
  explicit GreedyEncoder(const AdpcmState& start = {}) : state_(start) {}

  // One code a sample into `codes`; returns `count`.
  std::size_t encode(const Sample* samples, std::size_t count, std::uint8_t* codes);

  std::size_t encode_packed(const Sample* samples, std::size_t count, CodePacker& packer,
                            std::uint8_t* out) override;
  std::size_t finish_packed(CodePacker& /*packer*/, std::uint8_t* /*out*/) override { return 0; }

  AdpcmState state() const { return state_; }

 private:
  AdpcmState state_;
};
