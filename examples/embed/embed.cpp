// Encodes a second of a 440 Hz tone from memory into ADPCM bytes in memory,
// with both encoders, and says how close the machine's playback comes to it.
#include <zelk/core.h>

#include <cmath>
#include <cstdio>
#include <vector>

int main() {
  constexpr int rate = 15625;
  std::vector<Sample> samples;
  for (int i = 0; i < rate; ++i) {
    samples.push_back(
        static_cast<Sample>(2048 + std::lround(1500 * std::sin(2 * M_PI * 440 * i / rate))));
  }
  for (const EncoderKind kind : {EncoderKind::greedy, EncoderKind::search}) {
    const std::vector<std::uint8_t> bytes = encode_samples(samples.data(), samples.size(), kind);
    // What the machine plays: two codes a byte, from 0.
    AdpcmDecoderState state;
    std::vector<std::int16_t> played(2 * bytes.size());
    decode_bytes(state, bytes.data(), bytes.size(), played.data());
    double signal = 0;
    double noise = 0;
    for (std::size_t i = 0; i < played.size(); ++i) {
      const double target = samples[i] - 2048;
      signal += target * target;
      noise += (played[i] / 16 - target) * (played[i] / 16 - target);
    }
    std::printf("%s: %zu samples, %zu bytes, %.1f dB\n",
                kind == EncoderKind::greedy ? "default" : "-q", samples.size(), bytes.size(),
                10 * std::log10(signal / noise));
    if (bytes.size() != samples.size() / 2) return 1;
  }
  return 0;
}
