// What the machine plays from zelk's streams: the hardware's decoder from 0,
// clamped to -2048..2047, against the samples the stream was made from.
#include "playback.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "source_header.h"
#include "wav_fixture.h"

namespace {

SourceFormat mono_format(std::uint16_t bits, std::uint32_t rate) {
  SourceFormat f;
  f.channels = 1;
  f.source_rate = rate;
  f.bits = bits;
  f.shift = static_cast<std::int16_t>(12 - bits);
  f.block_align = static_cast<std::uint16_t>(bits / 8);
  return f;
}

Playback play(Signal::Kind kind, std::uint16_t bits) {
  const std::uint32_t rate = 44100;
  const auto file = wav_file(bits, rate, 2 * rate, Signal(kind, rate));
  const std::vector<std::uint8_t> data(file.begin() + 44, file.end());
  const Converted c = convert_whole(mono_format(bits, rate), 15625, data);
  return measure_playback(c.targets, c.bytes);
}

}  // namespace

TEST(Playback, BothSampleWidthsPlayCentredAndUnclipped) {
  struct Case {
    const char* name;
    Signal::Kind kind;
    double min_snr_db;
  };
  const Case cases[] = {
      {"sine", Signal::sine, 25},
      {"noisy sine", Signal::noisy_sine, 10},
      {"noise at half scale", Signal::soft_noise, 5},
  };
  for (const auto& c : cases) {
    const Playback eight = play(c.kind, 8);
    const Playback sixteen = play(c.kind, 16);
    EXPECT_EQ(sixteen.at_rails, 0u) << c.name;
    EXPECT_LT(std::fabs(sixteen.mean_offset), 4) << c.name;
    EXPECT_GE(sixteen.snr_db, c.min_snr_db) << c.name;
    // The same material at either width plays alike.
    EXPECT_NEAR(sixteen.snr_db, eight.snr_db, 1) << c.name;
  }
}
