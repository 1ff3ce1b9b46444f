#include "encode/lane_encoder.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "sample_patterns.h"

namespace {

// The one-code-at-a-time loop, packed two codes to a byte.
std::vector<std::uint8_t> reference_bytes(const std::vector<Sample>& samples, AdpcmState& state) {
  std::vector<std::uint8_t> out(samples.size() / 2);
  for (std::size_t i = 0; i + 1 < samples.size(); i += 2) {
    const std::uint8_t low = encode_sample_reference(state, samples[i]);
    const std::uint8_t high = encode_sample_reference(state, samples[i + 1]);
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

std::vector<LanePath> paths() {
  std::vector<LanePath> all = {LanePath::scalar};
  if (avx2_available()) all.push_back(LanePath::avx2);
  return all;
}

const char* name(LanePath path) {
  return path == LanePath::avx2 ? "avx2" : "scalar";
}

}  // namespace

TEST(LaneEncoder, RandomSignalsInRandomBlocksMatchTheReferenceLoop) {
  for (LanePath path : paths()) {
    std::mt19937_64 random(20261222);
    std::uniform_int_distribution<int> pattern(0, static_cast<int>(Pattern::count) - 1);
    std::uniform_real_distribution<double> log_length(1, 21.5);  // up to about 3M samples
    std::uniform_int_distribution<int> predictor(-194, 4289);
    std::uniform_int_distribution<int> index(0, step_count - 1);
    for (int round = 0; round < 30; ++round) {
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
      EXPECT_EQ(encoder.uses_avx2(), path == LanePath::avx2);
    }
  }
}

TEST(LaneEncoder, InputsThatKeepLanesApartMatchTheReferenceLoop) {
  // Each long enough for several blocks of lanes, so that the pause after
  // failed tries and the tries after it are both exercised.
  const Pattern kinds[] = {Pattern::silence,  Pattern::constant, Pattern::near_silence,
                           Pattern::extremes, Pattern::square,   Pattern::steady_tone,
                           Pattern::bursts,   Pattern::patchwork};
  for (LanePath path : paths()) {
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
  for (LanePath path : paths()) {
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
