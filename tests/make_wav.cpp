// make_wav OUT BITS RATE FRAMES SIGNAL: writes a mono PCM WAV fixture.
// SIGNAL is sine, noisy_sine, noise, chirp, bursts, const=<raw sample value>, or
// an exactly periodic tone of whole hertz: sine=<Hz>, square=<Hz>, sawtooth=<Hz>.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "wav_fixture.h"

// Turns the five arguments into a header and then the samples, written front to back with no seek.
// The arguments are checked before the file is opened, so a bad bit depth, rate or signal leaves
// an existing OUT as it was. One Signal makes the frames of all blocks. Messages go to stdout, and
// each failure returns 1.
int main(int argc, char** argv) {
  if (argc != 6) {
    std::printf(
        "usage: make_wav OUT BITS RATE FRAMES "
        "sine|noisy_sine|noise|chirp|bursts|const=V|sine=HZ|square=HZ|sawtooth=HZ\n");
    return 1;
  }
  const auto bits = static_cast<std::uint16_t>(std::strtoul(argv[2], nullptr, 10));
  const auto rate = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10));
  const auto frames = static_cast<std::uint32_t>(std::strtoul(argv[4], nullptr, 10));
  const std::string kind = argv[5];
  // Stays as it is for const=, the one branch that sets only the level.
  Signal::Kind k = Signal::constant;
  int level = 0;
  if (kind == "sine")
    k = Signal::sine;
  else if (kind == "noisy_sine")
    k = Signal::noisy_sine;
  else if (kind == "noise")
    k = Signal::noise;
  else if (kind == "chirp")
    k = Signal::chirp;
  else if (kind == "bursts")
    k = Signal::bursts;
  else if (kind.rfind("const=", 0) == 0)
    level = std::atoi(kind.c_str() + 6);
  else if (kind.rfind("sine=", 0) == 0) {
    // For the tones level carries the hertz: "sine=440" less its 5 leading characters gives 440.
    k = Signal::tone_sine;
    level = std::atoi(kind.c_str() + 5);
  } else if (kind.rfind("square=", 0) == 0) {
    k = Signal::tone_square;
    level = std::atoi(kind.c_str() + 7);
  } else if (kind.rfind("sawtooth=", 0) == 0) {
    k = Signal::tone_sawtooth;
    level = std::atoi(kind.c_str() + 9);
  } else {
    std::printf("make_wav: unknown signal %s\n", argv[5]);
    return 1;
  }
  // Text that is no number was read as 0, so it is refused here too.
  if ((bits != 8 && bits != 16) || rate == 0) {
    std::printf("make_wav: bits must be 8 or 16 and the rate above 0\n");
    return 1;
  }
  std::FILE* out = std::fopen(argv[1], "wb");
  if (!out) {
    std::printf("make_wav: can't create %s\n", argv[1]);
    return 1;
  }
  // The data size is needed before any sample exists: 1000 frames of 16 bits give 2000 bytes.
  const auto header = header_bytes(pcm_fields(bits, rate, frames * (bits / 8)));
  bool ok = std::fwrite(header.data(), 1, header.size(), out) == header.size();
  Signal signal(k, rate, level);
  std::vector<std::uint8_t> block;
  for (std::uint32_t done = 0; ok && done < frames;) {
    block.clear();
    // done counts over all blocks, i within one: 100000 frames go out as 65536 and then 34464.
    for (int i = 0; i < 65536 && done < frames; ++i, ++done) signal.append_frame(block, bits);
    ok = std::fwrite(block.data(), 1, block.size(), out) == block.size();
  }
  // fclose comes first so that the file is closed even after a failed write; it also flushes, so
  // its own failure counts as one.
  if (std::fclose(out) != 0 || !ok) {
    std::printf("make_wav: can't write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
