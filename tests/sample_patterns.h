// Target-sample streams (0..4095) of many kinds, for comparing the lane
// encoder with the one-code-at-a-time loop: real-sounding ones where lanes
// meet quickly, and ones built to keep them apart (constants, where the
// encoder alternates between two states; alternating extremes; steady
// tones; abrupt changes between them), and the exactly periodic ones whose
// codes the encoder writes as repeats, with tones that almost repeat.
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
  silence,         // 2048 throughout
  constant,        // one random level
  near_silence,    // 2048 and its neighbours
  extremes,        // 0 and 4095 in turn
  square,          // a slow square wave at full scale
  steady_tone,     // a pure sine that repeats exactly
  bursts,          // noise bursts between stretches of silence
  periodic,        // one period of 2 to 3000 samples, of a random shape, repeated exactly
  drifting_tone,   // a sine whose period grows a little: it never quite repeats
  period_changes,  // exact periods, of a new length and shape every 50000 to 400000 samples
  glitches,        // an exact period with one sample changed now and then
  patchwork,       // abrupt changes between all of the above
  count
};

inline Sample clamp_sample(double v) {
  return static_cast<Sample>(std::clamp(std::lround(v), 0L, 4095L));
}

// One period of `length` samples: a sine, a square, a sawtooth or noise, of
// a random level and amplitude.
inline std::vector<Sample> one_period(std::size_t length, std::mt19937_64& random) {
  std::uniform_int_distribution<int> shape(0, 3);
  std::uniform_real_distribution<double> amplitude(10, 2047);
  std::uniform_real_distribution<double> unit(-1, 1);
  const int kind = shape(random);
  const double a = amplitude(random);
  const double level = 2048 + (2047 - a) * unit(random);
  const double pi = 3.14159265358979323846;
  std::vector<Sample> out;
  for (std::size_t i = 0; i < length; ++i) {
    const double u = static_cast<double>(i) / static_cast<double>(length);
    double v = 0;
    switch (kind) {
      case 0:
        v = std::sin(2 * pi * u);
        break;
      case 1:
        v = u < 0.5 ? 1 : -1;
        break;
      case 2:
        v = 2 * u - 1;
        break;
      default:
        v = unit(random);
        break;
    }
    out.push_back(clamp_sample(level + a * v));
  }
  return out;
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
    case Pattern::periodic: {
      std::uniform_int_distribution<std::size_t> whole(2, 3000);
      const std::vector<Sample> one = one_period(whole(random), random);
      for (std::size_t i = 0; i < length; ++i) out.push_back(one[i % one.size()]);
      break;
    }
    case Pattern::drifting_tone:
      // The phase gains a little each period, so that runs of whole periods
      // repeat exactly, until one sample rounds the other way.
      for (std::size_t i = 0; i < length; ++i) {
        const double t = static_cast<double>(i);
        const double whole = std::floor(period);
        out.push_back(clamp_sample(2048 + 1500 * std::sin(2 * pi * (t / whole + 1e-12 * t * t))));
      }
      break;
    case Pattern::period_changes: {
      std::uniform_int_distribution<std::size_t> whole(2, 3000);
      std::uniform_int_distribution<std::size_t> piece(50000, 400000);
      const std::size_t end = out.size() + length;
      while (out.size() < end) {
        const std::vector<Sample> one = one_period(whole(random), random);
        const std::size_t n = std::min(piece(random), end - out.size());
        for (std::size_t i = 0; i < n; ++i) out.push_back(one[i % one.size()]);
      }
      break;
    }
    case Pattern::glitches: {
      std::uniform_int_distribution<std::size_t> whole(2, 3000);
      std::uniform_int_distribution<std::size_t> gap(1000, 100000);
      std::uniform_int_distribution<int> change(-16, 16);
      const std::vector<Sample> one = one_period(whole(random), random);
      std::size_t next = gap(random);
      for (std::size_t i = 0; i < length; ++i) {
        Sample x = one[i % one.size()];
        if (i == next) {
          const int c = change(random);
          x = clamp_sample(x + (c == 0 ? 1 : c));
          next += gap(random);
        }
        out.push_back(x);
      }
      break;
    }
    case Pattern::patchwork:
    case Pattern::count: {
      std::uniform_int_distribution<int> kind(0, static_cast<int>(Pattern::patchwork) - 1);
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
