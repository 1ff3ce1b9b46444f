/*
 * Tests the stage that mixes interleaved frames of several sample forms to mono 16-bit and
 * resamples them. Most tests build a source, push it block by block through a Preparation into a
 * collecting sink, and compare what arrives with a count worked out here, with exact samples or
 * with tones fitted to the output. The rest go beneath the stage: to the filter tables, checked
 * against their generator, to the banks of weights, and to the fast sums, checked against the
 * portable ones. Many tests run over one shared list of rate pairs. Random sources come from fixed
 * seeds, so a failure repeats.
 */
#include "convert/prepare.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "convert/resample_prototype.h"
#include "convert/weighted_sum.h"
#include "resample_prototype_design.h"
#include "tone_fit.h"

namespace {

// Gathers what a stage delivers. A block that would take the total past refuse_after is refused
// whole, so the samples held never exceed the limit; by default the limit is too large to be
// reached.
struct Collect final : PreparedSink {
  std::vector<std::int16_t> samples;
  std::size_t refuse_after = std::numeric_limits<std::size_t>::max();
  bool take(const std::int16_t* from, std::size_t count) override {
    if (samples.size() + count > refuse_after) return false;
    samples.insert(samples.end(), from, from + count);
    return true;
  }
};

// The whole source through one stage, pushed in blocks of `block` frames.
template <typename Frame>
std::vector<std::int16_t> prepare(std::uint32_t source_rate, std::uint32_t dest_rate,
                                  unsigned channels, const std::vector<Frame>& frames,
                                  std::size_t block = 1000) {
  Collect sink;
  Preparation stage(source_rate, dest_rate, channels, sink);
  // Counts whole frames, not samples: six samples in two channels are three frames. A source with
  // no frames skips the loop and goes straight to finish.
  const std::size_t count = frames.size() / channels;
  for (std::size_t at = 0; at < count; at += block) {
    // The last block is cut to the frames that are left: 2500 frames in blocks of 1000 go as 1000,
    // 1000 and 500.
    EXPECT_TRUE(stage.push(frames.data() + at * channels, std::min(block, count - at)));
  }
  EXPECT_TRUE(stage.finish());
  // The stage's own count has to agree with what the sink really took, and is read only after
  // finish has delivered the tail.
  EXPECT_EQ(stage.samples_out(), sink.samples.size());
  return sink.samples;
}

// One or two sines, both at phase zero at sample 0, which is what lets a test expect a fitted
// phase of zero. The amplitudes together must stay within 16 bits, since the rounded sum is cast
// without clamping; the largest used here is 20000 + 8000.
std::vector<std::int16_t> tone(std::uint32_t rate, double frequency, double amplitude,
                               std::size_t count, double second = 0, double second_amplitude = 0) {
  std::vector<std::int16_t> out(count);
  const double pi = 3.14159265358979323846;
  for (std::size_t i = 0; i < count; ++i) {
    const double t = static_cast<double>(i) / rate;
    out[i] =
        static_cast<std::int16_t>(std::lround(amplitude * std::sin(2 * pi * frequency * t) +
                                              second_amplitude * std::sin(2 * pi * second * t)));
  }
  return out;
}

// The number of outputs n whose time n / dest_rate falls before the source's end, which is frames
// * dest_rate / source_rate rounded up. For 64 frames from 44100 to 15625 that is 1000000 / 44100
// = 22.7, so 23. The product can overflow for huge counts, so the test of extreme lengths uses
// written-out values instead.
std::uint64_t frames_out(std::uint64_t frames, std::uint32_t source_rate, std::uint32_t dest_rate) {
  return (frames * dest_rate + source_rate - 1) / source_rate;
}

// The rate pairs the tests run through: down with halvings, down with exact
// phases and with blended ones, up with both, and far down and far up.
const std::pair<std::uint32_t, std::uint32_t> rate_pairs[] = {
    {44100, 15625}, {48000, 15625}, {22050, 7813}, {44100, 7813},  {8000, 15625},
    {7813, 15625},  {16000, 15625}, {96000, 3900}, {15625, 15625}, {11025, 44100}};

// Compares integers exactly, so a table and its generator have to change together. The first wrong
// entry ends the test, while the few half-band taps are all reported.
TEST(PrepareTable, MatchesItsGenerator) {
  for (int m = 0; m < resample_prototype::points; ++m) {
    ASSERT_EQ(resample_prototype::values[m], prototype_design::table_value(m)) << m;
    ASSERT_EQ(resample_prototype::slopes[m], prototype_design::table_slope(m)) << m;
  }
  std::int32_t halfband[resample_prototype::halfband_taps];
  prototype_design::halfband(halfband);
  for (int k = 0; k < resample_prototype::halfband_taps; ++k) {
    EXPECT_EQ(resample_prototype::halfband[k], halfband[k]) << k;
  }
}

TEST(PrepareTable, InterpolatesThroughItsEntries) {
  // At the entries the cubic is the entry; between, it stays within a few
  // parts in 10^7 of the prototype's formula.
  for (int m = 0; m + 1 < resample_prototype::points; m += 7) {
    // A position has 16 fractional bits: entry m lies at m << 16, and adding 0x8000 lands halfway
    // to the next entry, the same place as (m + 0.5) / points_per_unit in the formula.
    EXPECT_EQ(resample_prototype::at(std::uint64_t(m) << 16), resample_prototype::values[m]);
    const double x = (m + 0.5) / resample_prototype::points_per_unit;
    const double exact = prototype_design::value(x) * resample_prototype::scale;
    EXPECT_NEAR(double(resample_prototype::at((std::uint64_t(m) << 16) + 0x8000)), exact,
                1e-7 * resample_prototype::scale)
        << m;
  }
  // A position past the last entry gives zero rather than reading beyond the table.
  EXPECT_EQ(resample_prototype::at(std::uint64_t(resample_prototype::points) << 16), 0);
}

// Equal rates leave only the mixing to see. A half goes towards plus infinity, not away from zero:
// -3 and 0 have the mean -1.5 and give -1, and 32767 with -32768 has -0.5 and gives 0. Other
// fractions go to the nearest: -1, -1, 0 has -0.67 and gives -1.
TEST(Prepare, MixesChannelsToTheirMeanRoundedHalfUp) {
  struct Case {
    std::vector<std::int16_t> frame;
    std::int16_t mono;
  };
  const Case cases[] = {{{3, 4}, 4},
                        {{-3, -4}, -3},
                        {{-3, 0}, -1},
                        {{32767, 32767}, 32767},
                        {{-32768, -32768}, -32768},
                        {{32767, -32768}, 0},
                        {{1, 1, 0}, 1},
                        {{1, 0, 0}, 0},
                        {{-1, -1, 0}, -1},
                        {{5, 6, 7, 8, 9, 10}, 8}};
  for (const Case& c : cases) {
    const auto channels = static_cast<unsigned>(c.frame.size());
    EXPECT_EQ(prepare(1000, 1000, channels, c.frame), std::vector<std::int16_t>{c.mono})
        << c.frame[0] << " " << c.frame[1];
  }
}

TEST(Prepare, LeavesAMono16BitSourceAtEqualRatesAsItIs) {
  // So that preparing the canonical WAV file and converting it at equal
  // rates converts the file's own samples.
  std::mt19937 random(1);
  std::vector<std::int16_t> source(100003);
  for (auto& s : source) s = static_cast<std::int16_t>(random());
  for (const std::size_t block : {1, 4095, 100003}) {
    EXPECT_EQ(prepare(15625, 15625, 1, source, block), source) << block;
  }
}

TEST(Prepare, PutsEveryFormOnOneScale) {
  // 8-bit, 32-bit and float samples at equal rates: the mean on the 32-bit
  // scale, rounded half up to 16 bits, clamped.
  EXPECT_EQ(prepare(8000, 8000, 2, std::vector<std::uint8_t>{0, 255, 128, 129, 1, 0}),
            (std::vector<std::int16_t>{-128, 128, -32640}));
  // One 16-bit step is 65536 here, so 0x8000 is exactly half a step and rounds up to 1, while
  // -0x8000 rounds up to 0 and -0x8001 falls to -1. The largest value would round to 32768 and is
  // clamped.
  EXPECT_EQ(prepare(8000, 8000, 1,
                    std::vector<std::int32_t>{0x7fffffff, std::numeric_limits<std::int32_t>::min(),
                                              0x8000, 0x7fff, -0x8000, -0x8001}),
            (std::vector<std::int16_t>{32767, -32768, 1, 0, 0, -1}));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Full scale is 1.0, which maps to 32768 and so clamps to 32767. Infinities clamp by sign and a
  // NaN becomes 0. The values of one 65536th are half a step again: the positive one gives 1, the
  // negative one 0.
  EXPECT_EQ(prepare(8000, 8000, 1,
                    std::vector<float>{1.0f, -1.0f, 1.5f, -7.0f, inf, -inf, nan, 1e-30f, 0.5f,
                                       -0.25f, 1.0f / 65536, -1.0f / 65536, 0.75f / 32768}),
            (std::vector<std::int16_t>{32767, -32768, 32767, -32768, 32767, -32768, 0, 0, 16384,
                                       -8192, 1, 0, 1}));
}

TEST(Prepare, GivesTheSameSamplesFromEveryFormOfTheSameSource) {
  // A 16-bit stereo source as 16-bit, as 32-bit (left-aligned) and as floats
  // (s / 32768, exactly as a browser decodes it): the same bytes out.
  std::mt19937 random(7);
  std::vector<std::int16_t> s16(2 * 20000);
  for (auto& s : s16) s = static_cast<std::int16_t>(random() >> 16);
  std::vector<std::int32_t> s32(s16.size());
  std::vector<float> f32(s16.size());
  for (std::size_t i = 0; i < s16.size(); ++i) {
    // Multiplying also works for negative samples and cannot overflow: -32768 * 65536 is exactly
    // the least 32-bit integer.
    s32[i] = s16[i] * 65536;
    f32[i] = static_cast<float>(s16[i]) / 32768;
  }
  for (const auto& [from, to] : rate_pairs) {
    const auto expected = prepare(from, to, 2, s16);
    EXPECT_EQ(prepare(from, to, 2, s32), expected) << from << " " << to;
    EXPECT_EQ(prepare(from, to, 2, f32), expected) << from << " " << to;
  }
}

TEST(Prepare, GivesTheSameSamplesInBlocksOfAnySize) {
  std::mt19937 random(3);
  std::vector<std::int16_t> source(3 * 30011);
  // Shifting by 17 keeps 15 bits, so these samples run from 0 to 32767.
  for (auto& s : source) s = static_cast<std::int16_t>(random() >> 17);
  for (const auto& [from, to] : rate_pairs) {
    const auto whole = prepare(from, to, 3, source, source.size());
    EXPECT_EQ(whole.size(), frames_out(30011, from, to)) << from << " " << to;
    for (const std::size_t block : {1, 2, 17, 4096, 4097}) {
      EXPECT_EQ(prepare(from, to, 3, source, block), whole) << from << " " << to << " " << block;
    }
    // And in blocks of random sizes.
    Collect sink;
    Preparation stage(from, to, 3, sink);
    for (std::size_t at = 0; at < 30011;) {
      // The size can come out as 0, so empty pushes between real ones are covered too; they must
      // change nothing in the output.
      const std::size_t n = std::min<std::size_t>(30011 - at, random() % 9000);
      stage.push(source.data() + 3 * at, n);
      at += n;
    }
    stage.finish();
    EXPECT_EQ(sink.samples, whole) << from << " " << to;
  }
}

// Very short sources matter here, being shorter than a filter can be long: the count must depend
// on the lengths and rates alone. No frames must give no samples.
TEST(Prepare, CountsOneOutputForEachTimeBeforeTheSourcesEnd) {
  for (const auto& [from, to] : rate_pairs) {
    for (const std::size_t frames : {0, 1, 2, 3, 5, 63, 64, 65, 1000, 1001}) {
      const std::vector<std::int16_t> source(frames, 100);
      EXPECT_EQ(prepare(from, to, 1, source).size(), frames_out(frames, from, to))
          << from << " " << to << " " << frames;
      EXPECT_EQ(Preparation::samples_for(frames, from, to), frames_out(frames, from, to));
    }
  }
}

TEST(Prepare, CountsTheSamplesOfAnyLengthWithoutOverflow) {
  const std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(Preparation::samples_for(most, 44100, 44100), most);
  // The true count would be twice the largest 64-bit value, so the result stays at that largest
  // value instead of wrapping.
  EXPECT_EQ(Preparation::samples_for(most, 1, 2), most);
  // 2^64 - 1 is a multiple of 2^32 - 1, with quotient 2^32 + 1, so nothing is rounded. In the next
  // check one frame less takes off under one sample, and rounding up restores it.
  EXPECT_EQ(Preparation::samples_for(most, 0xffffffff, 1), most / 0xffffffff);  // exactly
  EXPECT_EQ(Preparation::samples_for(most - 1, 0xffffffff, 0xfffffffe),
            most / 0xffffffff * 0xfffffffe);
  // The one frame past 180 seconds is worth 15625 / 44100 = 0.35 of a sample, which rounds up to
  // one more.
  EXPECT_EQ(Preparation::samples_for(180 * 44100 + 1, 44100, 15625), 180 * 15625 + 1);
}

TEST(Prepare, KeepsSilenceSilentAndDirectCurrentExact) {
  for (const auto& [from, to] : rate_pairs) {
    for (const std::int16_t level : {0, 12345, -32768, 32767}) {
      const auto out = prepare(from, to, 1, std::vector<std::int16_t>(40000, level));
      // Away from the ends (where the silence around the source comes in),
      // every sample is the level.
      const std::size_t edge = out.size() / 8;
      for (std::size_t i = edge; i < out.size() - edge; ++i) {
        ASSERT_EQ(out[i], level) << from << " " << to << " " << level << " at " << i;
      }
    }
  }
}

TEST(Prepare, ClampsFullScaleWithoutWrapping) {
  // A full-scale square wave: the overshoot at each edge clamps, and no
  // sample takes the other sign in the middle of a half-period.
  for (const auto& [from, to] : rate_pairs) {
    // About 50 periods a second. At 22050 the period is 441 frames but two halves make 440, so the
    // wave runs ahead by a frame each period. By the fortieth that is 39 of 441 frames, under a
    // tenth of a period, and the stretches checked below still lie inside their halves.
    const std::size_t period = from / 50;
    std::vector<std::int16_t> square(40 * period);
    for (std::size_t i = 0; i < square.size(); ++i) {
      square[i] = (i / (period / 2)) % 2 == 0 ? 32767 : -32768;
    }
    const auto out = prepare(from, to, 1, square);
    std::int16_t highest = 0;
    std::int16_t lowest = 0;
    for (std::size_t n = 0; n < out.size(); ++n) {
      highest = std::max(highest, out[n]);
      lowest = std::min(lowest, out[n]);
      // The output's time in source frames, from which its place in the period follows. Only the
      // middle of each half is checked, 0.15 to 0.35 and 0.65 to 0.85, away from the ringing at
      // the edges.
      const double t = static_cast<double>(n) * from / to;
      const double place = std::fmod(t, static_cast<double>(period)) / period;
      if (std::fabs(place - 0.25) < 0.1) {
        EXPECT_GT(out[n], 30000) << from << " " << to << " " << n;
      } else if (std::fabs(place - 0.75) < 0.1) {
        EXPECT_LT(out[n], -30000) << from << " " << to << " " << n;
      }
    }
    // Reaching both limits exactly shows that the full range is used; a wrapped overshoot would
    // show up as a wrong sign in the checks above.
    EXPECT_EQ(highest, 32767) << from << " " << to;
    EXPECT_EQ(lowest, -32768) << from << " " << to;
  }
}

TEST(Prepare, PassesThePassbandFlatAndOnTime) {
  // Tones up to 0.45 of the lower rate: the gain within 0.001 dB of 1 and
  // the phase where output n at time n / dest_rate puts it (no delay).
  for (const auto& [from, to] : rate_pairs) {
    // At equal rates a mono source passes through unchanged, which has its own test.
    if (from == to) continue;
    const std::uint32_t lower = std::min(from, to);
    for (const double fraction : {0.01, 0.1, 0.25, 0.4, 0.45}) {
      const double frequency = fraction * lower + 0.37;
      const auto out = prepare(from, to, 1, tone(from, frequency, 20000, 4 * from));
      // The fit reads the output at the destination rate. As the source tone starts at phase zero,
      // a delay would show as a phase error: a single output sample at 0.45 of the rate is already
      // 2.8 radians, against the 0.0001 allowed.
      const ToneFit f = fit_tones(out, to, {frequency})[0];
      EXPECT_NEAR(20 * std::log10(f.amplitude / 20000), 0, 0.001)
          << from << " " << to << " " << frequency;
      EXPECT_NEAR(f.phase, 0, 1e-4) << from << " " << to << " " << frequency;
    }
  }
}

TEST(Prepare, StopsWhatWouldFoldIntoTheBand) {
  // A tone from 0.5 of the destination rate up, with a passband tone beside
  // it: what it folds to is more than 90 dB below it.
  for (const auto& [from, to] : rate_pairs) {
    if (from <= to) continue;
    for (const double fraction : {0.5, 0.52, 0.6, 0.9, 1.3}) {
      const double frequency = fraction * to + 0.41;
      // The source itself cannot carry a tone at or above half its rate. From 16000 to 15625 only
      // the first fraction is left, 7812.91 being below 8000.
      if (frequency >= from / 2.0) continue;
      // Finds where the tone would land after resampling. For 15625, a tone at 14062.91 is above
      // half the rate and folds to 1562.09, while one at 20312.91 first loses a whole 15625 and
      // lands at 4687.91.
      double folded = std::fmod(frequency, static_cast<double>(to));
      if (folded > to / 2.0) folded = to - folded;
      const double beside = 0.137 * to + 0.13;
      const auto out = prepare(from, to, 1, tone(from, frequency, 20000, 4 * from, beside, 8000));
      // Both tones are fitted together, so the strong one beside it is not counted as folded
      // energy. Below -90 dB of 20000 means an amplitude under 0.64 of one 16-bit step.
      const double level =
          20 * std::log10(fit_tones(out, to, {folded, beside})[0].amplitude / 20000);
      EXPECT_LT(level, -90) << from << " " << to << " " << frequency;
    }
  }
}

TEST(PrepareBank, EachPhaseSumsToExactlyOneAndCannotOverflow) {
  const std::pair<std::uint32_t, std::uint32_t> pairs[] = {
      {44100, 31250}, {48000, 31250},  {22050, 15626}, {8000, 15625}, {7813, 15625},
      {16000, 15625}, {1, 0x7fffffff}, {1023, 1024},   {2047, 1000},  {3, 2}};
  for (const auto& [from, to] : pairs) {
    const ResamplerBank bank(from, to);
    ASSERT_GT(bank.taps, 0u);
    EXPECT_EQ(bank.taps % tap_group, 0u);
    // The rows of a bank, exact phases and blended ones together, may pass the limit on weights by
    // one row at most.
    EXPECT_LE((bank.phases + bank.blended) * bank.taps, ResamplerBank::most_weights + bank.taps);
    std::mt19937 random(from);
    for (std::size_t q = 0; q < bank.phases + bank.blended; ++q) {
      std::int64_t sum = 0;
      std::int64_t high_sizes = 0;
      std::vector<std::int16_t> worst(bank.taps);
      for (std::size_t k = 0; k < bank.taps; ++k) {
        sum += bank.weight(q, k);
        high_sizes += std::abs(bank.high[q * bank.taps + k]);
        EXPECT_GE(bank.low[q * bank.taps + k], -128);
        EXPECT_LE(bank.low[q * bank.taps + k], 127);
        // Each sample takes the sign of its weight's high part, so no product of the high parts is
        // negative and they all add up in one direction.
        worst[k] = bank.high[q * bank.taps + k] < 0 ? -32768 : 32767;
      }
      // An exact sum is what lets a constant level come out as the same level; one unit off in any
      // phase could make it ripple.
      ASSERT_EQ(sum, std::int64_t{1} << bank.gain_bits) << from << " " << to << " " << q;
      // Keeps the sum of high products within 32 signed bits: at most 65535 * 32768 = 2147450880,
      // just under 2^31.
      ASSERT_LT(high_sizes, 0x10000) << from << " " << to << " " << q;
      // The sum that comes nearest overflowing, and random ones, as the
      // 64-bit sum of whole weights gives them.
      for (int trial = 0; trial < 3; ++trial) {
        std::int64_t exact = 0;
        for (std::size_t k = 0; k < bank.taps; ++k)
          exact += std::int64_t{bank.weight(q, k)} * worst[k];
        const std::int16_t* high = bank.high.data() + q * bank.taps;
        const std::int16_t* low = bank.low.data() + q * bank.taps;
        ASSERT_EQ(weighted_sum_portable(high, low, worst.data(), bank.taps), exact);
        ASSERT_EQ(weighted_sum_for_cpu()(high, low, worst.data(), bank.taps), exact);
        // Refilled after the comparison, so the first trial uses the worst case and the other two
        // random samples.
        for (auto& x : worst) x = static_cast<std::int16_t>(random() >> 16);
      }
    }
  }
}

TEST(PrepareBank, TheAvx2SumIsThePortableOne) {
  const WeightedSum avx2 = weighted_sum_for_cpu();
  // The same function pointer means the portable sum was chosen for this processor, and comparing
  // it with itself would show nothing.
  if (avx2 == weighted_sum_portable) GTEST_SKIP() << "no AVX2 here";
  // Random weights within the bounds (low parts -128..127, high parts'
  // sizes under 2^16) and random or full-scale samples, over lengths that
  // take one run of 256 taps or several.
  std::mt19937 random(17);
  for (std::size_t taps = tap_group; taps <= 1024; taps += 3 * tap_group) {
    std::vector<std::int16_t> high(taps);
    std::vector<std::int16_t> low(taps);
    std::vector<std::int16_t> x(taps);
    // The largest high part that keeps the sum of sizes under 2^16 whatever the draw: for 256 taps
    // it is 255, and 256 * 255 = 65280.
    const auto most = static_cast<int>(0xffff / taps);
    for (std::size_t k = 0; k < taps; ++k) {
      high[k] = static_cast<std::int16_t>(static_cast<int>(random() % (2 * most + 1)) - most);
      low[k] = static_cast<std::int16_t>(static_cast<int>(random() % 256) - 128);
      // About a quarter of the samples are at full scale with the sign of their weight, pushing
      // the sums towards the limit; the rest are random.
      x[k] =
          random() % 4 == 0 ? (high[k] < 0 ? -32768 : 32767) : static_cast<std::int16_t>(random());
    }
    EXPECT_EQ(avx2(high.data(), low.data(), x.data(), taps),
              weighted_sum_portable(high.data(), low.data(), x.data(), taps))
        << taps;
  }
  // Slid along the samples, up to a run of 256 taps, over counts that leave
  // sums past the last sixteen.
  const SlidingSums sliding = sliding_sums_for_cpu();
  for (std::size_t taps = tap_group; taps <= 256; taps += tap_group) {
    for (const std::size_t count : {1, 15, 16, 17, 100, 256}) {
      std::vector<std::int16_t> high(taps);
      std::vector<std::int16_t> low(taps);
      // Sum i starts at sample i and reads taps samples, so the last one ends at count + taps - 1.
      // With 17 sums of 256 taps that is 272 samples.
      std::vector<std::int16_t> x(count + taps - 1);
      const auto most = static_cast<int>(0xffff / taps);
      for (std::size_t k = 0; k < taps; ++k) {
        high[k] = static_cast<std::int16_t>(static_cast<int>(random() % (2 * most + 1)) - most);
        low[k] = static_cast<std::int16_t>(static_cast<int>(random() % 256) - 128);
      }
      for (auto& v : x) {
        v = random() % 4 == 0 ? (random() % 2 ? -32768 : 32767)
                              : static_cast<std::int16_t>(random());
      }
      std::vector<std::int64_t> got(count);
      std::vector<std::int64_t> expected(count);
      sliding(high.data(), low.data(), x.data(), taps, count, got.data());
      sliding_sums_portable(high.data(), low.data(), x.data(), taps, count, expected.data());
      EXPECT_EQ(got, expected) << taps << " taps, " << count << " sums";
    }
  }
}

TEST(Prepare, StopsWhenTheSinkRefuses) {
  Collect sink;
  sink.refuse_after = 5000;
  Preparation stage(44100, 15625, 1, sink);
  const std::vector<std::int16_t> source(100000, 7);
  // The whole source would give 35431 samples, so the sink refuses on the way. The refusal lasts:
  // a further push of ten frames and the finish fail as well.
  EXPECT_FALSE(stage.push(source.data(), source.size()));
  EXPECT_FALSE(stage.push(source.data(), 10));
  EXPECT_FALSE(stage.finish());
  EXPECT_LE(sink.samples.size(), 5000u);
}

TEST(Prepare, RefusesWhatItCannotPrepare) {
  EXPECT_FALSE(Preparation::supports(0, 15625, 1));
  EXPECT_FALSE(Preparation::supports(44100, 0, 1));
  EXPECT_FALSE(Preparation::supports(44100, 15625, 0));
  EXPECT_TRUE(Preparation::supports(0xffffffff, 1, 0xffff));
  Collect sink;
  // A stage can be constructed with settings that supports turns down; it then fails each call and
  // delivers nothing to the sink.
  Preparation stage(44100, 15625, 0, sink);
  const std::int16_t frame[2] = {1, 2};
  EXPECT_FALSE(stage.push(frame, 1));
  EXPECT_FALSE(stage.finish());
  EXPECT_TRUE(sink.samples.empty());
}

// The same bytes on every platform: a stereo source of tones and noise, as
// floats, through each rate pair, hashed (FNV-1a). The properties above say
// the samples are right; this says they are the same wherever zelk is built.
TEST(Prepare, GivesTheseBytesOnEveryPlatform) {
  std::mt19937 random(11);
  std::vector<float> source(2 * 50000);
  for (std::size_t i = 0; i < source.size(); ++i) {
    // Twelve random bits moved to -2048..2047. With the stepping part the sum stays within
    // -22048..22046, about a third of full scale once divided by 65536. That division is exact in
    // a float, so the source itself is identical everywhere.
    const auto noise = static_cast<std::int32_t>(random() >> 20) - 2048;
    source[i] = static_cast<float>(static_cast<std::int32_t>((i * 7919) % 40000) - 20000 + noise) /
                65536.0f;
  }
  // One hash runs on through all the rate pairs, so adding, removing or reordering a pair changes
  // the expected value too.
  std::uint64_t hash = 0xcbf29ce484222325u;
  for (const auto& [from, to] : rate_pairs) {
    for (const std::int16_t s : prepare(from, to, 2, source, 3001)) {
      // Mixes in a whole 16-bit sample at each step, not single bytes. The cast to unsigned keeps
      // a negative sample from spreading its sign over the upper 48 bits: -1 enters as 0xffff.
      hash = (hash ^ static_cast<std::uint16_t>(s)) * 0x100000001b3u;
    }
  }
  EXPECT_EQ(hash, 8299187366594668417u);
}

}  // namespace
