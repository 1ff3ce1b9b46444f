// The preparation of a source for the encoders: frames of any channel count
// at any rate, as integers or floats, become the 16-bit mono samples at the
// destination rate that a canonical WAV file would hold, so that converting
// them at equal rates is converting that file.
//
// 1. Each sample is put on a 32-bit scale: an unsigned 8-bit sample b as
//    (b - 128) x 2^24, a 16-bit s as s x 2^16, a 32-bit one as it is (24-bit
//    samples come left-aligned, as 32-bit), a float x as x x 2^31 rounded
//    half away from zero and clamped, worked out from its bits alone.
// 2. The frame's channels are summed and the mean rounded (half up) to
//    16 bits and clamped: the mono sample. A mono 16-bit source is unchanged;
//    a float source holding 16-bit values (x = s / 32768) gives the same
//    samples as the 16-bit source.
// 3. At equal rates that sample is the output. Otherwise mono sample k sits
//    at time k and output n at time n x source_rate / dest_rate (output 0 at
//    sample 0, no delay). Before sample 0 and after the last the source is
//    silent, and outputs come for every time before the source's end:
//    ceil(frames x dest_rate / source_rate) of them.
// 4. While the source rate is at least 2.5 times the rate left to reach, a
//    half-band filter halves it (Halving: output m at sample 2m); its band,
//    to 0.2 of its input rate, holds the destination's passband, and what it
//    lets fold lands above the destination's band, where step 5 stops it.
//    Each halving rounds to 16 bits. For 44.1 kHz to 15625 Hz one halving
//    cuts the work by a third; for 44.1 kHz to 7813 Hz two, by two thirds.
// 5. Then output n is the sum of the samples within 64 periods of the lower
//    rate of its time, each weighted by the prototype filter
//    (resample_prototype.h) at its distance in those periods, rounded (half
//    up) to 16 bits and clamped: flat within 0.0002 dB to 0.45 of the lower
//    rate, 99 dB down or more from 0.5 (bench/resample_quality.cpp measures
//    it, against SoX and an ideal resampler too).
//
// The weights are integers: for the rates reduced to M:L (source:dest), the
// output times fall on L phases between two samples. When the L phases' taps
// fit in 2^18 weights, each phase has its own (exact times); otherwise P
// phases, a power of two, are built, and an output between two of them is
// the mix of both phases' sums by its place between them, in 16-bit steps
// (worst at upsampling near 0.475 of the source rate: 1 part in 10^6). A
// phase's weights are the prototype at its taps' distances, scaled so that
// they sum to exactly 2^22 (DC passes unchanged), each split into a high
// 16-bit part and a low part of 8 bits: a sum is two products of 16-bit
// integers a tap, which compilers vectorise (weighted_sum.h), and the weights
// keep 22 bits, where 16 would leave the stopband some 80 dB down. Nothing
// here uses floating point or the C library's functions, so every compiler
// and platform gives the same bytes.
//
// Memory is fixed by the rates, whatever the length: the weights (at most
// 1 MiB), the last 128 periods of the lower rate of mono samples, and a few
// blocks of 4096 samples a halving. Any rates above 0 are taken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "convert/resample_prototype.h"
#include "convert/weighted_sum.h"

// Where the prepared samples go, in blocks. A sink that turns each sample s
// into (s >> 4) + 2048 and hands the block to an encoder converts exactly as
// the conversion does the 16-bit mono WAV file holding those samples.
class PreparedSink {
 public:
  virtual ~PreparedSink() = default;
  // Takes `count` samples; false stops the preparation (a failed write).
  virtual bool take(const std::int16_t* samples, std::size_t count) = 0;
};

// The weights for one pair of different rates (see above).
struct ResamplerBank {
  ResamplerBank(std::uint32_t source_rate, std::uint32_t dest_rate);

  static constexpr int gain_bits_most = 22;  // each phase sums to 2^gain_bits
  static constexpr std::size_t most_weights = std::size_t{1} << 18;

  std::uint32_t step_whole = 0;  // M / L: samples an output moves on, in whole samples
  std::uint32_t step_part = 0;   // M % L, in 1/L of a sample
  std::uint32_t period = 0;      // L
  std::uint32_t phases = 0;      // L, or P when blended
  bool blended = false;          // P phases (and one more, a sample on) in place of L
  int gain_bits = 0;
  // Output n at sample i + r / L uses samples i - half + 1 .. i + ahead, of
  // which those past i + half have weight 0: taps, 2 x half rounded up to
  // whole groups of tap_group (weighted_sum.h), is ahead + half.
  std::size_t half = 0;
  std::size_t ahead = 0;
  std::size_t taps = 0;
  // Row q (phase q, q <= phases when blended, < phases otherwise): the weight
  // of tap j is 256 x high[q x taps + j] + low[q x taps + j].
  std::vector<std::int16_t> high;
  std::vector<std::int16_t> low;

  std::int32_t weight(std::size_t phase, std::size_t tap) const {
    return 256 * high[phase * taps + tap] + low[phase * taps + tap];
  }
};

// Halves the rate with the half-band filter (resample_prototype.h): output m
// is at input sample 2m, rounded (half up) to 16 bits and clamped, silence
// around the source, one output for each even time before its end. The
// samples at odd times, the only ones weighted, are kept apart from those at
// even times, so that the weighted sum runs over neighbours.
class Halving {
 public:
  Halving();
  // Takes up to Preparation::block samples and writes the outputs now
  // decided into `out` (room for count / 2 + 1); returns how many.
  std::size_t push(const std::int16_t* samples, std::size_t count, std::int16_t* out,
                   SlidingSums sums);
  // At the end: the rest (at most ahead + 1).
  std::size_t finish(std::int16_t* out, SlidingSums sums);

 private:
  static constexpr std::size_t side = resample_prototype::halfband_taps;
  // Odd samples 2m - 31 .. 2m + 31: two whole groups of tap_group
  // (weighted_sum.h).
  static constexpr std::size_t taps = 32;
  static constexpr std::size_t ahead = taps - side;
  static_assert(taps >= 2 * side && taps % 16 == 0, "whole groups of taps");

  void append(const std::int16_t* samples, std::size_t count);  // nullptr: silence
  std::size_t emit(std::int16_t* out, SlidingSums sums);

  std::int16_t high_[taps] = {};
  std::int16_t low_[taps] = {};
  std::vector<std::int16_t> even_;  // sample 2j at even_[j - even_base_]
  std::vector<std::int16_t> odd_;   // sample 2j + 1 at odd_[j - odd_base_]
  std::size_t even_held_ = 0;
  std::size_t odd_held_ = side;  // the silence before sample 0
  std::int64_t even_base_ = 0;
  std::int64_t odd_base_ = -static_cast<std::int64_t>(side);
  std::uint64_t in_ = 0;       // source samples taken
  std::uint64_t written_ = 0;  // samples held, silence past the end included
  std::uint64_t next_ = 0;     // m of the next output
};

class Preparation {
 public:
  static constexpr std::size_t block = 4096;

  // Whether the stage takes these rates and channels: all above 0, and at
  // most 65535 channels.
  static bool supports(std::uint32_t source_rate, std::uint32_t dest_rate, unsigned channels);

  // Rates and channels that supports() takes; with others, push() and
  // finish() do nothing and return false.
  Preparation(std::uint32_t source_rate, std::uint32_t dest_rate, unsigned channels,
              PreparedSink& sink);

  // Takes `count` interleaved frames, in blocks of any size, and hands on the
  // samples now decided. False when the sink refused some (the stage then
  // stops) or the rates are not supported.
  bool push(const std::uint8_t* frames, std::size_t count);  // unsigned 8-bit
  bool push(const std::int16_t* frames, std::size_t count);
  bool push(const std::int32_t* frames, std::size_t count);  // 32-bit scale
  bool push(const float* frames, std::size_t count);         // -1..1

  // At the source's end: hands on the rest.
  bool finish();

  // How many samples a source of `frames` frames gives:
  // ceil(frames x dest_rate / source_rate), or the largest count when that
  // does not fit in 64 bits.
  static std::uint64_t samples_for(std::uint64_t frames, std::uint32_t source_rate,
                                   std::uint32_t dest_rate);

  std::uint64_t frames_in() const { return frames_in_; }
  std::uint64_t samples_out() const { return samples_out_; }

 private:
  template <typename Frame>
  bool push_frames(const Frame* frames, std::size_t count);
  bool take_mono(const std::int16_t* samples, std::size_t count);
  bool take_halved(std::size_t stage, const std::int16_t* samples, std::size_t count);
  void append(const std::int16_t* samples, std::size_t count);
  bool resample();
  bool before_end() const;
  bool emit(std::int16_t sample);
  bool flush();

  std::uint32_t source_rate_;
  std::uint32_t dest_rate_;
  unsigned channels_;
  PreparedSink& sink_;
  bool working_;
  WeightedSum sum_;           // picked once, by the CPU
  SlidingSums sliding_sums_;  // likewise
  std::vector<Halving> halvings_;
  std::vector<std::vector<std::int16_t>> halved_;  // a block out of each halving
  ResamplerBank bank_;
  std::vector<std::int16_t> mono_;     // one block of mixed frames
  std::vector<std::int16_t> history_;  // mono samples from base_ on
  std::size_t held_ = 0;               // of history_
  std::int64_t base_ = 0;              // the sample history_[0] holds
  std::int64_t available_ = 0;         // one past the last sample held (silence past the end)
  std::uint64_t frames_in_ = 0;
  std::uint64_t resampled_in_ = 0;  // samples the resampler has had (after the halvings)
  std::uint64_t next_sample_ = 0;   // i of the next output
  std::uint32_t next_part_ = 0;     // r of the next output
  std::vector<std::int16_t> out_;
  std::size_t out_held_ = 0;
  std::uint64_t samples_out_ = 0;
};
