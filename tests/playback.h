// What the machine plays from a stream of codes, measured against the target
// samples the stream was made from: the hardware's decoder (from 0, clamped
// to -2048..2047) against the targets on the signed scale (sample - 2048).
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "adpcm_decoder.h"
#include "code_encoder.h"
#include "conversion.h"

struct Playback {
  double snr_db = 0;         // target power over the power of the difference
  std::size_t at_rails = 0;  // rebuilt samples at -2048 or 2047
  double mean_offset = 0;    // mean of rebuilt - target, in steps of the 12-bit scale
};

// The signal the hardware rebuilds from `bytes`, two codes a byte, low nibble first.
inline std::vector<int> rebuild(const std::vector<std::uint8_t>& bytes) {
  AdpcmDecoderState state;
  std::vector<int> out;
  for (const std::uint8_t b : bytes) {
    out.push_back(decode_code(state, b & 15u));
    out.push_back(decode_code(state, b >> 4));
  }
  return out;
}

inline Playback measure_playback(const std::vector<Sample>& targets,
                                 const std::vector<std::uint8_t>& bytes) {
  const std::vector<int> played = rebuild(bytes);
  Playback p;
  double signal = 0;
  double noise = 0;
  const std::size_t n = std::min(targets.size(), played.size());
  for (std::size_t i = 0; i < n; ++i) {
    const double target = targets[i] - 2048;
    const double error = played[i] - target;
    signal += target * target;
    noise += error * error;
    p.mean_offset += error / static_cast<double>(n);
    if (played[i] == -2048 || played[i] == 2047) ++p.at_rails;
  }
  p.snr_db = 10 * std::log10(signal / noise);
  return p;
}

// The target samples and the stream that the conversion makes of `data` (the
// sample bytes after the header), in one pass.
struct Converted {
  std::vector<Sample> targets;
  std::vector<std::uint8_t> bytes;
};

inline Converted convert_whole(const SourceFormat& format, std::uint32_t dest_rate,
                               const std::vector<std::uint8_t>& data,
                               EncoderKind kind = EncoderKind::greedy) {
  Converted c;
  ConversionState choice(format, dest_rate);
  std::vector<Sample> block(max_chunk_codes);
  std::size_t count = 0;
  do {
    count = choose_samples(choice, data.data(), data.size(), block.data(), block.size());
    c.targets.insert(c.targets.end(), block.begin(), block.begin() + static_cast<long>(count));
  } while (count == block.size());

  ConversionState state(format, dest_rate, kind);
  c.bytes.resize(c.targets.size() / 2 + 1);
  std::size_t written = convert_chunk(state, data.data(), data.size(), c.bytes.data());
  written += finish_conversion(state, c.bytes.data() + written);
  c.bytes.resize(written);
  return c;
}
