// Target-sample streams (0..4095) of many kinds, for comparing the lane
// encoder with the one-code-at-a-time loop: real-sounding ones where lanes
// meet quickly, and ones built to keep them apart (constants, where the
// encoder alternates between two states; alternating extremes; steady
// tones; abrupt changes between them).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "encode/code_encoder.h"

enum class Pattern {
  noise,
  noisy_sine,
  chirp,
  silence,       // 2048 throughout
  constant,      // one random level
  near_silence,  // 2048 and its neighbours
  extremes,      // 0 and 4095 in turn
  square,        // a slow square wave at full scale
  steady_tone,   // a pure sine that repeats exactly
  bursts,        // noise bursts between stretches of silence
  patchwork,     // abrupt changes between all of the above
  count
};

inline Sample clamp_sample(double v) {
  return static_cast<Sample>(std::clamp(std::lround(v), 0L, 4095L));
}

// Appends `length` samples of `pattern` to `out`.
inline void append_pattern(std::vector<Sample>& out, Pattern pattern, std::size_t length,
                           std::mt19937_64& random) {
  std::uniform_int_distribution<int> level(0, 4095);
  std::uniform_real_distribution<double> unit(-1, 1);
  const double pi = 3.14159265358979323846;
  const int base = level(random);
  const double period = 20 + 400 * (unit(random) + 1);
  switch (pattern) {
    case Pattern::noise:
      for (std::size_t i = 0; i < length; ++i) out.push_back(static_cast<Sample>(level(random)));
      break;
    case Pattern::noisy_sine:
      for (std::size_t i = 0; i < length; ++i) {
        out.push_back(
            clamp_sample(2048 + 1400 * std::sin(2 * pi * i / period) + 400 * unit(random)));
      }
      break;
    case Pattern::chirp:
      for (std::size_t i = 0; i < length; ++i) {
        const double t = static_cast<double>(i) / 15600;
        out.push_back(clamp_sample(2048 + 1800 * std::sin(2 * pi * (100 * t + 1950 * t * t))));
      }
      break;
    case Pattern::silence:
      out.insert(out.end(), length, Sample{2048});
      break;
    case Pattern::constant:
      out.insert(out.end(), length, static_cast<Sample>(base));
      break;
    case Pattern::near_silence: {
      std::uniform_int_distribution<int> step(-1, 1);
      for (std::size_t i = 0; i < length; ++i)
        out.push_back(static_cast<Sample>(2048 + step(random)));
      break;
    }
    case Pattern::extremes:
      for (std::size_t i = 0; i < length; ++i) out.push_back(i % 2 ? Sample{4095} : Sample{0});
      break;
    case Pattern::square:
      for (std::size_t i = 0; i < length; ++i) {
        out.push_back(std::fmod(static_cast<double>(i), period) < period / 2 ? Sample{4095}
                                                                             : Sample{0});
      }
      break;
    case Pattern::steady_tone: {
      const int whole = static_cast<int>(period);
      for (std::size_t i = 0; i < length; ++i) {
        out.push_back(
            clamp_sample(2048 + 1000 * std::sin(2 * pi * static_cast<double>(i % whole) / whole)));
      }
      break;
    }
    case Pattern::bursts:
      for (std::size_t i = 0; i < length; ++i) {
        out.push_back((i / 20000) % 2 ? static_cast<Sample>(level(random)) : Sample{2048});
      }
      break;
    case Pattern::patchwork:
    case Pattern::count: {
      std::uniform_int_distribution<int> kind(0, static_cast<int>(Pattern::bursts));
      std::uniform_int_distribution<std::size_t> piece(1, 30000);
      const std::size_t end = out.size() + length;
      while (out.size() < end) {
        const std::size_t n = std::min(piece(random), end - out.size());
        append_pattern(out, static_cast<Pattern>(kind(random)), n, random);
      }
      break;
    }
  }
}

inline std::vector<Sample> pattern_samples(Pattern pattern, std::size_t length,
                                           std::mt19937_64& random) {
  std::vector<Sample> out;
  out.reserve(length + 1);
  append_pattern(out, pattern, length, random);
  return out;
}
