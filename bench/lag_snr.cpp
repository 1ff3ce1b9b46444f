// The SNR of a 16-bit mono WAV file against a reference one, at the best
// whole-sample lag of the first against the reference within +-LAG samples
// (64 by default), over the samples both hold:
//   zelk_lag_snr PLAYED.wav REFERENCE.wav [LAG]
// prints "SNR_DB LAG".
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The samples of the data chunk of a 16-bit mono RIFF/WAVE file.
bool read_samples(const char* name, std::vector<std::int16_t>& samples) {
  std::FILE* file = std::fopen(name, "rb");
  if (file == nullptr) return false;
  std::vector<std::uint8_t> bytes;
  std::uint8_t block[65536];
  for (std::size_t got; (got = std::fread(block, 1, sizeof block, file)) > 0;) {
    bytes.insert(bytes.end(), block, block + got);
  }
  std::fclose(file);
  const auto u32 = [&](std::size_t at) {
    return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 |
           std::uint32_t{bytes[at + 2]} << 16 | std::uint32_t{bytes[at + 3]} << 24;
  };
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0) return false;
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const std::uint32_t size = u32(at + 4);
    if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
      const std::size_t end = std::min<std::size_t>(bytes.size(), at + 8 + std::size_t{size});
      for (std::size_t i = at + 8; i + 1 < end; i += 2) {
        samples.push_back(static_cast<std::int16_t>(bytes[i] | bytes[i + 1] << 8));
      }
      return true;
    }
    at += 8 + size + (size & 1);
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::printf("usage: zelk_lag_snr PLAYED.wav REFERENCE.wav [LAG]\n");
    return 2;
  }
  std::vector<std::int16_t> played;
  std::vector<std::int16_t> reference;
  if (!read_samples(argv[1], played) || !read_samples(argv[2], reference)) {
    std::printf("can't read the files\n");
    return 1;
  }
  const long most = argc == 4 ? std::atol(argv[3]) : 64;
  double best = -1e300;
  long best_lag = 0;
  for (long lag = -most; lag <= most; ++lag) {
    double signal = 0;
    double noise = 0;
    for (long i = 0; i < static_cast<long>(reference.size()); ++i) {
      const long j = i + lag;
      if (j < 0 || j >= static_cast<long>(played.size())) continue;
      const double r = reference[static_cast<std::size_t>(i)];
      const double e = played[static_cast<std::size_t>(j)] - r;
      signal += r * r;
      noise += e * e;
    }
    const double snr = noise > 0 ? 10 * std::log10(signal / noise) : 300;
    if (snr > best) {
      best = snr;
      best_lag = lag;
    }
  }
  std::printf("%.2f %ld\n", best, best_lag);
  return 0;
}
