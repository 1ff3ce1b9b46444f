#include "encode/lane_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "sample_patterns.h"

namespace {

// The one-code-at-a-time loop, packed two codes to a byte.
std::vector<std::uint8_t> reference_bytes(const std::vector<Sample>& samples, AdpcmState& state) {
  std::vector<std::uint8_t> out(samples.size() / 2);
  for (std::size_t i = 0; i + 1 < samples.size(); i += 2) {
    const std::uint8_t low = encode_sample(state, samples[i]);
    const std::uint8_t high = encode_sample(state, samples[i + 1]);
    out[i / 2] = static_cast<std::uint8_t>(low | high << 4);
  }
  return out;
}

// The lane encoder over the same samples in blocks of the given sizes
// (even), each block in a buffer of its own size, so that the sanitizers
// see any read past it.
std::vector<std::uint8_t> lane_bytes(LaneEncoder& encoder, const std::vector<Sample>& samples,
                                     const std::vector<std::size_t>& blocks) {
  std::vector<std::uint8_t> out(samples.size() / 2);
  std::size_t at = 0;
  for (std::size_t block : blocks) {
    const std::vector<Sample> own(samples.begin() + static_cast<std::ptrdiff_t>(at),
                                  samples.begin() + static_cast<std::ptrdiff_t>(at + block));
    encoder.encode(own.data(), block, out.data() + at / 2);
    at += block;
  }
  return out;
}

std::vector<EncodePath> paths() {
  std::vector<EncodePath> all = {EncodePath::portable};
  if (cpu_has_avx2()) all.push_back(EncodePath::avx2);
  if (cpu_has_avx512()) all.push_back(EncodePath::avx512);
  return all;
}

const char* name(EncodePath path) {
  return path == EncodePath::avx512   ? "avx512"
         : path == EncodePath::avx2   ? "avx2"
         : path == EncodePath::single ? "single"
                                      : "portable";
}

}  // namespace

TEST(LaneEncoder, RandomSignalsInRandomBlocksMatchTheReferenceLoop) {
  for (EncodePath path : paths()) {
    std::mt19937_64 random(20261222);
    std::uniform_int_distribution<int> pattern(0, static_cast<int>(Pattern::count) - 1);
    std::uniform_real_distribution<double> log_length(1, 21.5);  // up to about 3M samples
    std::uniform_int_distribution<int> predictor(-194, 4289);
    std::uniform_int_distribution<int> index(0, step_count - 1);
    for (int round = 0; round < 60; ++round) {
      const auto kind = static_cast<Pattern>(pattern(random));
      const auto length = static_cast<std::size_t>(std::exp2(log_length(random))) & ~std::size_t{1};
      const std::vector<Sample> samples = pattern_samples(kind, length, random);
      const AdpcmState start{static_cast<std::int16_t>(predictor(random)),
                             static_cast<std::int16_t>(index(random))};
      // One block, or several of random even sizes.
      std::vector<std::size_t> blocks;
      if (round % 2 == 0) {
        blocks.push_back(length);
      } else {
        for (std::size_t left = length; left > 0;) {
          std::uniform_int_distribution<std::size_t> size(1, left / 2);
          const std::size_t block = 2 * size(random);
          blocks.push_back(block);
          left -= block;
        }
      }
      AdpcmState expected_state = start;
      const auto expected = reference_bytes(samples, expected_state);
      LaneEncoder encoder(path, start);
      ASSERT_EQ(lane_bytes(encoder, samples, blocks), expected)
          << name(path) << " round " << round << " pattern " << static_cast<int>(kind) << " length "
          << length;
      EXPECT_EQ(encoder.state().predictor, expected_state.predictor) << name(path) << round;
      EXPECT_EQ(encoder.state().step_index, expected_state.step_index) << name(path) << round;
      EXPECT_EQ(encoder.uses_avx2(), path == EncodePath::avx2 || path == EncodePath::avx512);
      EXPECT_EQ(encoder.uses_avx512(), path == EncodePath::avx512);
    }
  }
}

TEST(LaneEncoder, InputsThatKeepLanesApartMatchTheReferenceLoop) {
  // Each long enough for several blocks of lanes, so that the pause after
  // failed tries and the tries after it are both exercised.
  const Pattern kinds[] = {Pattern::silence,        Pattern::constant, Pattern::near_silence,
                           Pattern::extremes,       Pattern::square,   Pattern::steady_tone,
                           Pattern::bursts,         Pattern::periodic, Pattern::drifting_tone,
                           Pattern::period_changes, Pattern::glitches, Pattern::patchwork};
  for (EncodePath path : paths()) {
    for (Pattern kind : kinds) {
      std::mt19937_64 random(static_cast<std::uint64_t>(kind) + 1);
      const std::vector<Sample> samples = pattern_samples(kind, 1 << 20, random);
      AdpcmState expected_state;
      const auto expected = reference_bytes(samples, expected_state);
      LaneEncoder encoder(path);
      const std::vector<std::size_t> blocks(8, samples.size() / 8);
      EXPECT_EQ(lane_bytes(encoder, samples, blocks), expected)
          << name(path) << " pattern " << static_cast<int>(kind);
    }
  }
}

TEST(LaneEncoder, LanesCarryMostOfASignalAndPauseOnSilence) {
  // The exactness tests above would pass with lanes that never ran: show
  // that they run, and that they stop trying where they keep failing.
  for (EncodePath path : paths()) {
    std::mt19937_64 random(7);
    std::vector<Sample> sound = pattern_samples(Pattern::noisy_sine, 1 << 19, random);
    LaneEncoder on_sound(path);
    lane_bytes(on_sound, sound, {sound.size()});
    EXPECT_GT(on_sound.counts().kept, sound.size() * 3 / 4) << name(path);

    const std::vector<Sample> silence(std::size_t{1} << 22, 2048);
    LaneEncoder on_silence(path);
    lane_bytes(on_silence, silence, std::vector<std::size_t>(16, silence.size() / 16));
    EXPECT_GT(on_silence.counts().single, silence.size() / 2) << name(path);
  }
}

namespace {

// Frames f(0), f(1), ... as an encoder at twice their rate takes them: frame
// q, then frame q + 1, for each q.
std::vector<Sample> upsampled(const std::vector<Sample>& frames) {
  std::vector<Sample> out;
  for (std::size_t q = 0; q + 1 < frames.size(); ++q) {
    out.push_back(frames[q]);
    out.push_back(frames[q + 1]);
  }
  return out;
}

// `length` samples of a sine of `period` samples, or of a non-whole period.
std::vector<Sample> sine(double period, std::size_t length) {
  std::vector<Sample> out;
  const double pi = 3.14159265358979323846;
  for (std::size_t i = 0; i < length; ++i) {
    const double u = std::fmod(static_cast<double>(i), period) / period;
    out.push_back(clamp_sample(2048 + 1600 * std::sin(2 * pi * u)));
  }
  return out;
}

std::vector<Sample> repeated(const std::vector<Sample>& one, std::size_t length) {
  std::vector<Sample> out;
  for (std::size_t i = 0; i < length; ++i) out.push_back(one[i % one.size()]);
  return out;
}

// `length` samples of sound, three times, each time with one of its last
// samples changed.
std::vector<Sample> played_three_times(std::size_t length, std::mt19937_64& random) {
  const std::vector<Sample> sound = pattern_samples(Pattern::noisy_sine, length, random);
  std::vector<Sample> out;
  for (std::size_t k = 0; k < 3; ++k) {
    out.insert(out.end(), sound.begin(), sound.end());
    out[out.size() - 1 - 10 * k] ^= 1;
  }
  return out;
}

// Sound up to `length` less the length of `tail`, then `tail`.
std::vector<Sample> sound_then(const std::vector<Sample>& tail, std::size_t length,
                               std::mt19937_64& random) {
  std::vector<Sample> out = pattern_samples(Pattern::noisy_sine, length - tail.size(), random);
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

// Block sizes as the conversion gives them (2^20 codes), then the rest: none
// of them a multiple of the periods below, so periods straddle the blocks.
std::vector<std::size_t> batch_blocks(std::size_t length) {
  std::vector<std::size_t> blocks;
  std::size_t left = length;
  for (; left > (std::size_t{1} << 20); left -= std::size_t{1} << 20)
    blocks.push_back(std::size_t{1} << 20);
  blocks.push_back(left);
  return blocks;
}

std::vector<EncodePath> all_paths() {
  std::vector<EncodePath> all = paths();
  all.push_back(EncodePath::single);
  return all;
}

}  // namespace

TEST(LaneEncoder, ExactlyPeriodicInputMatchesTheReferenceLoopAndGoesByRepeatsOrLanes) {
  std::mt19937_64 random(440);
  const std::size_t n = 3 * (std::size_t{1} << 20) + 123456;
  struct Case {
    const char* name;
    std::vector<Sample> samples;
    // The least share of the codes written as repeats or kept from the
    // lanes (some lanes meet on the longer periods), not one at a time.
    double least_fast;
  };
  const Case cases[] = {
      // The tones of 440 and 1000 Hz at 7800 Hz, upsampled to 15600 Hz: the
      // states cycle every 2 periods of 390 codes (440 Hz), every period of 78.
      {"440 Hz at 7800 Hz, upsampled", upsampled(sine(195, n / 2 + 1)), 0.95},
      {"1000 Hz at 7800 Hz, upsampled", upsampled(sine(39, n / 2 + 1)), 0.95},
      {"an odd period of 195", sine(195, n), 0.95},
      {"a period of 2", repeated({1000, 3000}, n), 0.95},
      {"a period of 2999", repeated(one_period(2999, random), n), 0.9},
      {"a square of 390", repeated(one_period(390, random), n), 0.95},
      {"periods that change", pattern_samples(Pattern::period_changes, n, random), 0.8},
      {"an exact period with glitches", pattern_samples(Pattern::glitches, n, random), 0.8},
      // Sound, then a tone from the middle of a block on: the blocks of
      // sound have no repeats, and the tone is found again from there.
      {"sound, then a tone", sound_then(upsampled(sine(195, n / 3)), n, random), 0.6},
      // A long stretch of sound played three times, with a change near the
      // end of each: repeats of up to a block, ending just before a change.
      {"a stretch played three times", played_three_times(n / 3, random), 0},
      // Tones that never repeat exactly, or only in stretches.
      {"a period of 195.37", sine(195.37, n), 0},
      {"a drifting tone", pattern_samples(Pattern::drifting_tone, n, random), 0},
  };
  for (EncodePath path : all_paths()) {
    for (const Case& c : cases) {
      const std::vector<std::size_t> blocks = batch_blocks(c.samples.size() & ~std::size_t{1});
      std::vector<Sample> even(
          c.samples.begin(),
          c.samples.begin() + static_cast<std::ptrdiff_t>(c.samples.size() & ~std::size_t{1}));
      AdpcmState expected_state;
      const auto expected = reference_bytes(even, expected_state);
      LaneEncoder encoder(path);
      ASSERT_EQ(lane_bytes(encoder, even, blocks), expected) << name(path) << " " << c.name;
      EXPECT_EQ(encoder.state().predictor, expected_state.predictor) << name(path) << c.name;
      EXPECT_EQ(encoder.state().step_index, expected_state.step_index) << name(path) << c.name;
      const LaneEncoder::Counts& counts = encoder.counts();
      EXPECT_GE(static_cast<double>(counts.repeated + counts.kept),
                c.least_fast * static_cast<double>(even.size()))
          << name(path) << " " << c.name;
    }
  }
}

TEST(EncodePacked, ARepeatCarriesTheLoopPastItsEndUpToTheLimit) {
  // The reference codes and states of a periodic stream; the loop asked for
  // [from, to) with a limit beyond may stop anywhere up to the limit, and
  // its codes and state there are the reference's.
  std::mt19937_64 random(2);
  const std::vector<Sample> samples = repeated(one_period(331, random), 200000);
  std::vector<std::uint8_t> expected(samples.size() / 2);
  std::vector<AdpcmState> states = {AdpcmState{}};
  AdpcmState state;
  for (std::size_t i = 0; i < samples.size(); i += 2) {
    const std::uint8_t low = encode_sample(state, samples[i]);
    const std::uint8_t high = encode_sample(state, samples[i + 1]);
    expected[i / 2] = static_cast<std::uint8_t>(low | high << 4);
    states.push_back(state);
  }
  struct Slice {
    std::size_t to;
    std::size_t limit;
  };
  const Slice slices[] = {{40000, 40000}, {40000, 150000}, {40000, 200000}, {50000, 50002}};
  for (std::size_t watch_every : {std::size_t{2}, std::size_t{16}, std::size_t{32}}) {
    for (const Slice& slice : slices) {
      std::vector<std::uint8_t> out(samples.size() / 2);
      StateHistory history;
      history.new_block();
      AdpcmState at;
      const std::size_t end = encode_one_at_a_time(samples.data(), 0, slice.to, slice.limit, at,
                                                   out.data(), history, watch_every);
      ASSERT_GE(end, slice.to) << watch_every << " " << slice.to << " " << slice.limit;
      ASSERT_LE(end, slice.limit) << watch_every << " " << slice.to << " " << slice.limit;
      if (slice.limit >= 150000) {
        EXPECT_GT(end, slice.to) << watch_every << " " << slice.limit;
      }
      EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(end / 2),
                             expected.begin()))
          << watch_every << " " << slice.to << " " << slice.limit;
      EXPECT_EQ(at.predictor, states[end / 2].predictor) << watch_every << " " << slice.limit;
      EXPECT_EQ(at.step_index, states[end / 2].step_index) << watch_every << " " << slice.limit;
      // And on from there, in the same block, to the end.
      encode_one_at_a_time(samples.data(), end, samples.size(), samples.size(), at, out.data(),
                           history, watch_every);
      EXPECT_EQ(out, expected) << watch_every << " " << slice.to << " " << slice.limit;
    }
  }
}

TEST(LaneEncoder, ManySmallBlocksOfAPeriodMatchTheReferenceLoop) {
  // Each block starts a new history: positions from the blocks before must
  // never be taken for this block's, also after the blocks' stamps wrap
  // (every 1023 blocks).
  std::mt19937_64 random(5);
  const std::vector<Sample> samples = repeated(one_period(96, random), 1100 * 6000);
  AdpcmState expected_state;
  const auto expected = reference_bytes(samples, expected_state);
  for (EncodePath path : all_paths()) {
    LaneEncoder encoder(path);
    ASSERT_EQ(lane_bytes(encoder, samples, std::vector<std::size_t>(1100, 6000)), expected)
        << name(path);
    EXPECT_GT(encoder.counts().repeated, samples.size() / 2) << name(path);
  }
}

TEST(LaneEncoder, AShortWarmUpGivesTheSameCodesOnShortBlocks) {
  // The fuzz target's lanes warm up on 64 codes: blocks of a few thousand
  // samples then go through the lanes (32, or 64 with AVX-512), the repairs
  // and the pauses, with the reference loop's codes.
  for (EncodePath path : paths()) {
    for (int kind = 0; kind < static_cast<int>(Pattern::count); ++kind) {
      std::mt19937_64 random(static_cast<std::uint64_t>(kind) + 7);
      const std::vector<Sample> samples =
          pattern_samples(static_cast<Pattern>(kind), 40000, random);
      AdpcmState expected_state;
      const auto expected = reference_bytes(samples, expected_state);
      LaneEncoder encoder(path, {}, 64);
      // Blocks of 8000: more than 65 warm-ups, what 64 lanes take.
      const std::vector<std::size_t> blocks(5, samples.size() / 5);
      EXPECT_EQ(lane_bytes(encoder, samples, blocks), expected)
          << name(path) << " pattern " << kind;
      EXPECT_EQ(encoder.state().predictor, expected_state.predictor) << name(path) << kind;
      if (path != EncodePath::single && static_cast<Pattern>(kind) == Pattern::noise) {
        // Blocks taken by the lanes, kept or repaired, not all one code at a
        // time (the lanes pause after a block they failed on).
        EXPECT_GT(encoder.counts().kept, 0u) << name(path);
        EXPECT_GE(encoder.counts().kept + encoder.counts().repaired, samples.size() / 5)
            << name(path);
      }
    }
  }
}
