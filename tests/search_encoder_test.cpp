#include "encode/search_encoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "encode/greedy_encoder.h"
#include "sound_quality.h"
#include "wav_fixture.h"

namespace {

// All codes of a stream: those decided while encoding and the held ones.
std::vector<std::uint8_t> search_codes(SearchEncoder& encoder, const std::vector<Sample>& samples) {
  std::vector<std::uint8_t> codes(samples.size() + encoder.max_held());
  std::size_t n = encoder.encode(samples.data(), samples.size(), codes.data());
  n += encoder.finish(codes.data() + n);
  codes.resize(n);
  return codes;
}

std::vector<int> decoded(const std::vector<std::uint8_t>& codes) {
  AdpcmDecoderState state;
  std::vector<int> signal;
  for (const std::uint8_t code : codes) signal.push_back(decode_code(state, code));
  return signal;
}

std::vector<std::uint8_t> sample_data(std::uint16_t bits, std::uint32_t frames, Signal signal) {
  std::vector<std::uint8_t> data;
  for (std::uint32_t i = 0; i < frames; ++i) signal.append_frame(data, bits);
  return data;
}

}  // namespace

TEST(SearchEncoder, RaisesTheStepEarlyWhenALargeRiseFollows) {
  // Targets 20 and 200 (samples 2068 and 2248), from signal 0 at step 16.
  // Greedy: code 4 rebuilds 2 + 16 = 18 (step index 2, step 19), then code 7
  // adds 2 + 19 + 9 + 4 = 34: 52. Squared error 2^2 + 148^2 = 21908.
  // Code 7 first rebuilds 2 + 16 + 8 + 4 = 30, a worse first sample, but
  // lifts the step index to 8 (step 34): code 7 then adds 4 + 34 + 17 + 8 =
  // 63, reaching 93. Squared error 10^2 + 107^2 = 11549, the least of any
  // two codes (no first code reaches higher, nor a larger step).
  const std::vector<Sample> samples = {2068, 2248};
  GreedyEncoder greedy;
  std::uint8_t greedy_codes[2];
  greedy.encode(samples.data(), 2, greedy_codes);
  EXPECT_EQ(greedy_codes[0], 4);
  EXPECT_EQ(greedy_codes[1], 7);

  SearchEncoder search;
  const std::vector<std::uint8_t> codes = search_codes(search, samples);
  EXPECT_EQ(codes, (std::vector<std::uint8_t>{7, 7}));
  EXPECT_EQ(decoded(codes), (std::vector<int>{30, 93}));
  EXPECT_EQ(search.squared_error(), 11549u);
}

TEST(SearchEncoder, ItsDecoderIsTheDecoderCore) {
  // Every transition: each signal, step index and code.
  for (int signal = -2048; signal <= 2047; ++signal) {
    for (int index = 0; index < step_count; ++index) {
      for (std::uint8_t code = 0; code < 16; ++code) {
        AdpcmDecoderState core{static_cast<std::int16_t>(signal), static_cast<std::int16_t>(index)};
        const AdpcmDecoderState model = search_model::apply_code(core, code);
        decode_code(core, code);
        if (model.signal != core.signal || model.step_index != core.step_index) {
          FAIL() << "signal " << signal << ", step index " << index << ", code " << int{code};
        }
      }
    }
  }
  // Random streams that run into both clamps: runs of large rises and falls
  // between random codes.
  std::uint64_t seed = 99;
  const auto next = [&seed] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(seed >> 33);
  };
  int clamped = 0;
  for (int stream = 0; stream < 200; ++stream) {
    AdpcmDecoderState core;
    AdpcmDecoderState model;
    for (int i = 0; i < 2000; ++i) {
      const std::uint32_t r = next();
      const auto code = static_cast<std::uint8_t>(r % 4 == 0 ? (r & 8) | 7 : r % 16);
      model = search_model::apply_code(model, code);
      decode_code(core, code);
      ASSERT_EQ(model.signal, core.signal) << "stream " << stream << " code " << i;
      ASSERT_EQ(model.step_index, core.step_index) << "stream " << stream << " code " << i;
      clamped += core.signal == 2047 || core.signal == -2048;
    }
  }
  EXPECT_GT(clamped, 1000) << "the streams reach the clamps";

  // And along the path it chooses, the error the search counts is the one
  // the decoder core rebuilds.
  std::vector<Sample> samples;
  Signal noise(Signal::noisy_sine, 15625);
  for (int i = 0; i < 20000; ++i)
    samples.push_back(static_cast<Sample>(2048 + 2047 * noise.next()));
  SearchEncoder search;
  const std::vector<std::uint8_t> codes = search_codes(search, samples);
  ASSERT_EQ(codes.size(), samples.size());
  std::vector<int> targets;
  for (const Sample s : samples) targets.push_back(s - 2048);
  EXPECT_EQ(search.squared_error(), squared_error(targets, decoded(codes)));
}

TEST(SearchEncoder, TheStreamDoesNotDependOnTheChunks) {
  struct Case {
    std::uint16_t bits;
    std::uint32_t source_rate, dest_rate, frames;
  };
  const Case cases[] = {
      {8, 22050, 15625, 12001},
      {16, 44100, 15625, 20000},
      {8, 7800, 15600, 12000},  // twice the rate: 19999 codes from the first chunk
  };
  for (const auto& c : cases) {
    const SourceFormat format = mono_format(c.bits, c.source_rate);
    const auto data = sample_data(c.bits, c.frames, Signal(Signal::noisy_sine, c.source_rate));
    const std::size_t real = chunk_size_for(format, c.dest_rate);
    const auto whole = convert_data(format, c.dest_rate, data, real, EncoderKind::search);
    // The same length as the default's, other codes.
    const auto greedy = convert_data(format, c.dest_rate, data, real, EncoderKind::greedy);
    EXPECT_EQ(whole.size(), greedy.size());
    EXPECT_NE(whole, greedy);
    const std::size_t frame = format.block_align;
    for (const std::size_t chunk : {std::size_t{1} * frame, 7 * frame, 9999 - 9999 % frame}) {
      EXPECT_EQ(convert_data(format, c.dest_rate, data, chunk, EncoderKind::search), whole)
          << c.bits << "-bit " << c.source_rate << " Hz in chunks of " << chunk;
    }
  }
}

TEST(SearchEncoder, SoundsBetterThanTheDefaultOnEveryFixture) {
  struct Case {
    const char* name;
    std::uint16_t bits;
    Signal::Kind kind;
    int level;
    double gain;  // the least gain over the default, dB
  };
  // A floor on three fixtures, where the search gains 4 to 6 dB, and never
  // worse on the others.
  const Case cases[] = {
      {"noisy sine, 8-bit", 8, Signal::noisy_sine, 0, 3},
      {"chirp, 16-bit", 16, Signal::chirp, 0, 3},
      {"noise, 16-bit", 16, Signal::noise, 0, 3},
      {"sine, 8-bit", 8, Signal::sine, 0, 0},
      {"noise, 8-bit", 8, Signal::noise, 0, 0},
      {"chirp, 8-bit", 8, Signal::chirp, 0, 0},
      {"noisy sine, 16-bit", 16, Signal::noisy_sine, 0, 0},
      {"constant, 8-bit", 8, Signal::constant, 200, 0},
      {"constant, 16-bit", 16, Signal::constant, -12345, 0},
  };
  constexpr std::uint32_t rate = 22050;
  for (const auto& c : cases) {
    const SourceFormat format = mono_format(c.bits, rate);
    const auto data = sample_data(c.bits, rate, Signal(c.kind, rate, c.level));
    const std::size_t chunk = chunk_size_for(format, 15625);
    const std::vector<int> targets = conversion_targets(format, 15625, data);
    const double greedy =
        snr_db(targets, convert_data(format, 15625, data, chunk, EncoderKind::greedy));
    const double search =
        snr_db(targets, convert_data(format, 15625, data, chunk, EncoderKind::search));
    EXPECT_GE(search, greedy + c.gain)
        << c.name << ": " << search << " dB, " << greedy << " by default";
  }
}
