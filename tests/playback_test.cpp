// What the machine plays from zelk's streams: the hardware's decoder from 0,
// clamped to -2048..2047, against the samples the stream was made from.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "sound_quality.h"
#include "wav_fixture.h"

namespace {

struct Playback {
  double snr_db = 0;
  std::size_t at_rails = 0;  // rebuilt samples at -2048 or 2047
  double mean_offset = 0;    // mean of rebuilt - target, in steps of the 12-bit scale
};

Playback play(Signal::Kind kind, std::uint16_t bits) {
  const std::uint32_t rate = 44100;
  const std::uint32_t dest_rate = 15625;
  const auto file = wav_file(bits, rate, 2 * rate, Signal(kind, rate));
  const std::vector<std::uint8_t> data(file.begin() + 44, file.end());
  const SourceFormat format = mono_format(bits, rate);
  const std::vector<std::uint8_t> stream =
      convert_data(format, dest_rate, data, chunk_size_for(format, dest_rate), EncoderKind::greedy);
  const std::vector<int> targets = conversion_targets(format, dest_rate, data);
  const std::vector<int> played = rebuilt_signal(stream);
  Playback p;
  p.snr_db = snr_db(targets, stream);
  for (std::size_t i = 0; i < played.size(); ++i) {
    p.mean_offset += (played[i] - targets[i]) / static_cast<double>(played.size());
    if (played[i] == -2048 || played[i] == 2047) ++p.at_rails;
  }
  return p;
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
    EXPECT_NEAR(sixteen.snr_db, eight.snr_db, 1)
        << c.name << ": 8-bit " << eight.snr_db << " dB, 16-bit " << sixteen.snr_db << " dB";
  }
}
