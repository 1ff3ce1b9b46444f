// The greedy encoder as the conversion runs it: in lanes (lane_encoder.h),
// behind the encoder interface. Its codes are those of GreedyEncoder, one
// code at a time, for every input.
#pragma once

#include <cstddef>
#include <cstdint>

#include "encode/code_encoder.h"
#include "encode/lane_encoder.h"

class GreedyInLanes final : public CodeEncoder {
 public:
  // `warmup` as LaneEncoder's.
  explicit GreedyInLanes(EncodePath path = EncodePath::automatic, std::size_t batch_size = batch,
                         std::size_t warmup = lanes::warmup)
      : lanes_(path, {}, warmup), batch_(batch_size) {
    lanes_.reserve(batch_size);
  }

  // The lanes split a batch into stretches of thousands of codes each, every
  // lane but the first after a warm-up of its own (lane_encoder.h): the
  // larger the batch, the smaller the warm-ups' share of the work (for 32
  // lanes 1/8 of it at `batch`, 1/4 at `lean_batch`; twice that for the 64
  // of AVX-512), and the more memory the conversion holds (2.5 bytes a
  // sample).
  // Blocks of up to a batch allocate nothing.
  std::size_t batch_samples() const override { return batch_; }
  static constexpr std::size_t batch = std::size_t{1} << 20;
  static constexpr std::size_t lean_batch = batch / 2;

  // The lanes write two codes a byte, straight into the stream.
  std::size_t encode_packed(const Sample* samples, std::size_t count, CodePacker& packer,
                            std::uint8_t* out) override;
  std::size_t finish_packed(CodePacker& /*packer*/, std::uint8_t* /*out*/) override { return 0; }

  const LaneEncoder& lanes() const { return lanes_; }

 private:
  LaneEncoder lanes_;
  std::size_t batch_;
};
