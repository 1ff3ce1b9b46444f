// The middle of the conversion pipeline: the frame choice gives target
// samples, an encoder turns them into 4-bit codes, packing pairs the codes
// into bytes. Encoders are interchangeable behind this interface; the greedy
// one defines the format's codes and the others are tested against it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/packing.h"

// Target samples are on the unsigned 12-bit scale: 0..4095, silence at 2048.
using Sample = std::int16_t;

constexpr Sample max_sample = 4095;

// Turns a stream of samples, block by block, into the stream's bytes: one
// code per sample, packed two to a byte by the CodePacker the caller keeps
// (format/packing.h). An encoder may decide a code only once it has seen
// later samples: encode_packed() writes the bytes of the codes decided so
// far, finish_packed() those of the codes still held back at the end of the
// stream. The bytes of a stream never depend on how it is cut into blocks.
class CodeEncoder {
 public:
  CodeEncoder() = default;
  virtual ~CodeEncoder() = default;

  // Takes `count` samples and packs the codes now decided into `out`, which
  // has room for (count + max_held()) / 2 + 1 bytes; returns how many bytes
  // it completed.
  virtual std::size_t encode_packed(const Sample* samples, std::size_t count, CodePacker& packer,
                                    std::uint8_t* out) = 0;

  // At the end of the stream: packs the codes still held back into `out`
  // (room for max_held() / 2 + 1 bytes) and returns how many bytes.
  virtual std::size_t finish_packed(CodePacker& packer, std::uint8_t* out) = 0;

  // The most codes the encoder holds back between calls.
  virtual std::size_t max_held() const { return 0; }

  // How many samples the conversion gathers, at most, before it hands them
  // over: an encoder that works on long stretches at once wants many.
  virtual std::size_t batch_samples() const { return std::size_t{1} << 15; }

  // How far the stream's codes are settled, as a count of codes from the
  // stream's start: each code before it is written or waits only for the
  // samples after it. An encoder that may keep samples it has not looked at
  // yet (for a later call) counts only up to them; one that looks at every
  // sample as it is given, as most do, keeps this default: every code of
  // the samples given.
  static constexpr std::uint64_t every_code = UINT64_MAX;
  virtual std::uint64_t settled() const { return every_code; }

  // Before a stream is cut short (a failed read) and before its end: packs
  // into `out` the codes that the samples given decide but that the encoder
  // has not looked at yet, as encode_packed() would have had it looked at
  // every sample as it was given; afterwards every code of the samples given
  // is settled. Returns how many bytes it completed; nothing for an encoder
  // that keeps the default settled().
  virtual std::size_t settle_packed(CodePacker& /*packer*/, std::uint8_t* /*out*/) { return 0; }

 protected:
  // Never copied through this interface, which would copy a part of one:
  // an encoder that may be copied whole (SearchEncoder) says so itself.
  CodeEncoder(const CodeEncoder&) = default;
  CodeEncoder& operator=(const CodeEncoder&) = default;
};

enum class EncoderKind {
  greedy,  // the format's encoder: each code from the bits of the difference
  search,  // the codes whose rebuilt signal comes nearest the samples (SearchEncoder)
};
