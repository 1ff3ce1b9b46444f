#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "convert/decoding.h"
#include "encode/greedy_reference.h"
#include "format/adpcm.h"
#include "format/wav_header.h"
#include "wav_fixture.h"

TEST(DecodeBytes, HandWorkedVectorTakesTheLowNibbleFirst) {
  // From signal 0 and step index 0 (step 16):
  //   0x17, low 7:  +(2 + 16 + 8 + 4) = 30, index 8 (step 34)
  //   0x17, high 1: +(4 + 8) = 42, index 7 (step 31)
  //   0x8c, low 12: -(3 + 31) = 8, index 9 (step 37)
  //   0x8c, high 8: -4 = 4, index 8
  // and each sample is the signal times 16.
  const std::uint8_t in[] = {0x17, 0x8c};
  std::int16_t out[4] = {};
  AdpcmDecoderState state;
  decode_bytes(state, in, 2, out);
  EXPECT_EQ(std::vector<std::int16_t>(out, out + 4),
            (std::vector<std::int16_t>{480, 672, 128, 64}));
  EXPECT_EQ(state.signal, 4);
  EXPECT_EQ(state.step_index, 8);

  // One byte gives two samples: 0x71 (high 7, low 1) differs from 0x17.
  const std::uint8_t swapped[] = {0x71};
  AdpcmDecoderState fresh;
  decode_bytes(fresh, swapped, 1, out);
  EXPECT_EQ(out[0], 6 * 16);         // +(2 + 4)
  EXPECT_EQ(out[1], (6 + 30) * 16);  // step index still 0: +30
}

TEST(DecodeCode, ClampsTheSignalAndTheStepIndex) {
  struct Case {
    const char* name;
    AdpcmDecoderState start;
    std::uint8_t code;
    int signal;
    int step_index;
  };
  const Case cases[] = {
      {"up past the top", {2040, 48}, 7, 2047, 48},          // +2910 stops at 2047
      {"down past the bottom", {-2000, 48}, 15, -2048, 48},  // -2910 stops at -2048
      {"exactly to the top", {2047 - 30, 0}, 7, 2047, 8},    // not clamped: 2047
      {"exactly to the bottom", {-2048 + 30, 0}, 15, -2048, 8},
      {"index stays at 0", {0, 0}, 0, 2, 0},
      {"index stays at 0 going down", {0, 0}, 11, -2 - 8 - 4, 0},
      {"index 47 up by 8", {0, 47}, 4, 1411 / 8 + 1411, 48},
      {"largest step, eighth only", {0, 48}, 8, -194, 47},
      {"whole step only", {100, 10}, 4, 100 + 5 + 41, 12},
      {"half step only", {100, 10}, 10, 100 - 5 - 20, 9},
  };
  for (const auto& c : cases) {
    AdpcmDecoderState state = c.start;
    EXPECT_EQ(decode_code(state, c.code), c.signal) << c.name;
    EXPECT_EQ(state.signal, c.signal) << c.name;
    EXPECT_EQ(state.step_index, c.step_index) << c.name;
  }
}

TEST(DecodeCode, FollowsTheEncodersPredictorCodeForCode) {
  // The encoder tracks the signal a decoder rebuilds, from 2047 where the
  // hardware starts at 0. Until the hardware clamps, the two agree exactly;
  // the step index agrees always, as it depends on the codes alone.
  struct Case {
    const char* name;
    Signal::Kind kind;
    std::uint16_t bits;
    bool reaches_clamp;
  };
  const Case cases[] = {
      {"8-bit noisy sine", Signal::noisy_sine, 8, false},
      {"8-bit chirp", Signal::chirp, 8, false},
      // Full-scale noise drives the predictor past 2047 + 2047.
      {"8-bit noise", Signal::noise, 8, true},
      // 16-bit samples sit on the same scale as 8-bit ones, silence at 2048.
      {"16-bit sine", Signal::sine, 16, false},
  };
  for (const auto& c : cases) {
    Signal signal(c.kind, 15600);
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < 50000; ++i) signal.append_frame(bytes, c.bits);
    AdpcmState encoder;
    AdpcmDecoderState decoder;
    bool clamped = false;
    int compared = 0;
    for (std::size_t i = 0; i < bytes.size(); i += c.bits / 8) {
      const int x = c.bits == 8
                        ? bytes[i] << 4
                        : (static_cast<std::int16_t>(bytes[i] | bytes[i + 1] << 8) >> 4) + 2048;
      const std::uint8_t code = greedy_step(encoder, x);
      const int expected = encoder.predictor - 2047;
      decode_code(decoder, code);
      ASSERT_EQ(decoder.step_index, encoder.step_index) << c.name << " code " << i;
      if (expected < -2048 || expected > 2047) clamped = true;
      if (clamped) continue;
      ASSERT_EQ(decoder.signal, expected) << c.name << " code " << i;
      ++compared;
    }
    EXPECT_EQ(clamped, c.reaches_clamp) << c.name;
    EXPECT_GT(compared, c.reaches_clamp ? 0 : 49999) << c.name;
  }
}

TEST(WavHeader, IsTheCanonicalSixteenBitMonoHeader) {
  struct Case {
    std::uint32_t rate, data_size;
  };
  const Case cases[] = {
      {15600, 4000},
      {15625, 0},
      {1, 8},
      {max_wav_rate, 4 * static_cast<std::uint32_t>(max_decodable_size)},
  };
  for (const auto& c : cases) {
    const WavHeader header = build_wav_header(c.rate, c.data_size);
    const auto expected = header_bytes(pcm_fields(16, c.rate, c.data_size));
    EXPECT_EQ(std::vector<std::uint8_t>(header.begin(), header.end()), expected) << c.rate;
  }
}

TEST(WavHeader, TheLargestSourceGetsTheSizesItHolds) {
  // The header comes before the codes, so a source cut short at once still
  // shows the header its size gives: every field as read back, in 64 bits,
  // must say what the largest source and the highest rate hold, with
  // nothing wrapped.
  MemoryReader source(nullptr, 0);
  VectorWriter dest;
  EXPECT_EQ(decode(source, max_decodable_size, dest, max_wav_rate), RunOutcome::read_failed);
  const std::vector<std::uint8_t>& bytes = dest.bytes();
  ASSERT_EQ(bytes.size(), wav_header_size);
  const auto field = [&](std::size_t at) {
    return std::uint64_t{bytes[at]} | std::uint64_t{bytes[at + 1]} << 8 |
           std::uint64_t{bytes[at + 2]} << 16 | std::uint64_t{bytes[at + 3]} << 24;
  };
  EXPECT_EQ(field(40), 4 * max_decodable_size);           // two 2-byte samples a byte
  EXPECT_EQ(field(4), 36 + 4 * max_decodable_size);       // the RIFF size
  EXPECT_EQ(field(24), std::uint64_t{max_wav_rate});      // the rate
  EXPECT_EQ(field(28), 2 * std::uint64_t{max_wav_rate});  // the byte rate
}
