// Encodes a second of a 440 Hz tone from memory into ADPCM bytes in memory,
// with both encoders, and says how close the machine's playback comes to it.
// Then writes that playback as a WAV file in memory and converts it again,
// once whole and once as a stream through a reader and a writer of its own.
#include <zelk/core.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// A stream over bytes in memory, and a destination that keeps what it is given.
class MemoryReader final : public zelk::ByteReader {
 public:
  MemoryReader(const std::uint8_t* bytes, std::size_t size) : at_(bytes), left_(size) {}
  std::size_t read(std::uint8_t* into, std::size_t size) override {
    const std::size_t n = std::min(size, left_);
    if (n > 0) std::memcpy(into, at_, n);
    at_ += n;
    left_ -= n;
    return n;
  }

 private:
  const std::uint8_t* at_;
  std::size_t left_;
};

class VectorWriter final : public zelk::ByteWriter {
 public:
  bool write(const std::uint8_t* bytes, std::size_t size) override {
    bytes_.insert(bytes_.end(), bytes, bytes + size);
    return true;
  }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace

int main() {
  constexpr int rate = 15625;
  const double pi = std::acos(-1.0);
  std::vector<zelk::Sample> samples;
  for (int i = 0; i < rate; ++i) {
    samples.push_back(
        static_cast<zelk::Sample>(2048 + std::lround(1500 * std::sin(2 * pi * 440 * i / rate))));
  }
  std::vector<std::uint8_t> searched;
  for (const zelk::EncoderKind kind : {zelk::EncoderKind::greedy, zelk::EncoderKind::search}) {
    const std::vector<std::uint8_t> bytes =
        zelk::encode_samples(samples.data(), samples.size(), kind);
    // What the machine plays: two codes a byte, from 0.
    zelk::DecoderState state;
    std::vector<std::int16_t> played(2 * bytes.size());
    zelk::decode_bytes(state, bytes.data(), bytes.size(), played.data());
    double signal = 0;
    double noise = 0;
    for (std::size_t i = 0; i < played.size(); ++i) {
      const double target = samples[i] - 2048;
      signal += target * target;
      noise += (played[i] / 16 - target) * (played[i] / 16 - target);
    }
    std::printf("%s: %zu samples, %zu bytes, %.1f dB\n",
                kind == zelk::EncoderKind::greedy ? "default" : "-q", samples.size(), bytes.size(),
                10 * std::log10(signal / noise));
    if (bytes.size() != samples.size() / 2) return 1;
    searched = bytes;
  }

  // The search's playback as a WAV file, then converted again to half the rate.
  std::vector<std::uint8_t> wav;
  if (!zelk::decode_to_wav(searched.data(), searched.size(), rate, wav)) return 1;
  std::vector<std::uint8_t> whole;
  if (!zelk::convert_wav(wav.data(), wav.size(), rate / 2, zelk::EncoderKind::greedy, whole)) {
    return 1;
  }
  const zelk::SourceFormat format = zelk::check_header(wav.data(), wav.size());
  MemoryReader reader(wav.data() + zelk::wav_header_size, wav.size() - zelk::wav_header_size);
  VectorWriter writer;
  std::uint64_t done = 0;
  const zelk::Outcome outcome =
      zelk::convert(format, rate / 2, zelk::EncoderKind::greedy, reader, writer,
                    [&](std::uint64_t source_bytes) { done = source_bytes; });
  std::printf("its playback: a WAV file of %zu bytes (%u Hz, %u-bit), at %d Hz %zu bytes\n",
              wav.size(), format.rate, format.bits, rate / 2, whole.size());
  return outcome == zelk::Outcome::done && writer.bytes() == whole && done == format.data_size ? 0
                                                                                               : 1;
}
