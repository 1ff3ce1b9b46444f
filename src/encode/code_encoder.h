// The middle of the conversion pipeline: the frame choice gives target
// samples, an encoder turns them into 4-bit codes, packing pairs the codes
// into bytes. Encoders are interchangeable behind this interface; the greedy
// one defines the format's codes and the others are tested against it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "format/packing.h"

// Target samples are on the unsigned 12-bit scale: 0..4095, silence at 2048.
using Sample = std::int16_t;

constexpr Sample max_sample = 4095;

// Turns a stream of samples, block by block, into one code per sample. An
// encoder may decide a code only once it has seen later samples: encode()
// writes the codes decided so far, finish() the ones still held back at the
// end of the stream. The codes of a stream never depend on how it is cut
// into blocks.
class CodeEncoder {
 public:
  CodeEncoder() = default;
  CodeEncoder(const CodeEncoder&) = delete;
  CodeEncoder& operator=(const CodeEncoder&) = delete;
  virtual ~CodeEncoder() = default;

  // Takes `count` samples and writes the codes now decided into `codes`,
  // which has room for count + max_held(); returns how many it wrote.
  virtual std::size_t encode(const Sample* samples, std::size_t count, std::uint8_t* codes) = 0;

  // At the end of the stream: writes the codes still held back into `codes`
  // (room for max_held()) and returns how many.
  virtual std::size_t finish(std::uint8_t* codes) = 0;

  // The most codes the encoder holds back between calls.
  virtual std::size_t max_held() const { return 0; }

  // How many samples the conversion gathers, at most, before it hands them
  // over: an encoder that works on long stretches at once wants many.
  virtual std::size_t batch_samples() const { return std::size_t{1} << 15; }

  // encode() and finish(), with the codes packed by `packer` into `out`,
  // which has room for (count + max_held()) / 2 + 1 bytes; they return how
  // many bytes they completed. An encoder that packs faster on its own
  // overrides them.
  virtual std::size_t encode_packed(const Sample* samples, std::size_t count, CodePacker& packer,
                                    std::uint8_t* out);
  virtual std::size_t finish_packed(CodePacker& packer, std::uint8_t* out);

  // Of the samples given, how many wait for a later call to be encoded at
  // all (not just for later samples to decide their codes): the chunks they
  // end are not done yet.
  virtual std::size_t pending_samples() const { return 0; }

  // Before a stream is cut short (a failed read): packs into `out` the codes
  // of the samples given so far that the encoder can decide without the
  // stream's end, as encode_packed() would have had it not held back whole
  // stretches of samples; returns how many bytes it completed. Most
  // encoders hold nothing of the kind.
  virtual std::size_t settle_packed(CodePacker& /*packer*/, std::uint8_t* /*out*/) { return 0; }

 private:
  std::vector<std::uint8_t> codes_;  // encode_packed's codes before packing
};

enum class EncoderKind {
  greedy,  // the format's encoder: each code from the bits of the difference
  search,  // the codes whose rebuilt signal comes nearest the samples (SearchEncoder)
};
