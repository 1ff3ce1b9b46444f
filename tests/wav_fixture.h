// WAV fixtures for the tests, the benchmarks and the bundled example.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

struct WavFields {
  std::string riff_id = "RIFF";
  std::uint32_t riff_size = 36;
  std::string wave_fmt = "WAVEfmt ";
  std::uint32_t fmt_size = 16;
  std::uint16_t format_tag = 1;
  std::uint16_t channels = 1;
  std::uint32_t rate = 22050;
  std::uint32_t byte_rate = 22050;
  std::uint16_t block_align = 1;
  std::uint16_t bits = 8;
  std::string data_id = "data";
  std::uint32_t data_size = 0;
};

// A consistent header for `channels` x `bits` PCM with `data_size` bytes.
inline WavFields pcm_fields(std::uint16_t bits, std::uint32_t rate, std::uint32_t data_size,
                            std::uint16_t channels = 1) {
  WavFields f;
  f.bits = bits;
  f.rate = rate;
  f.channels = channels;
  f.block_align = static_cast<std::uint16_t>(channels * (bits / 8));
  f.byte_rate = f.block_align * rate;
  f.data_size = data_size;
  f.riff_size = data_size + 36;
  return f;
}

inline void put_le(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

inline std::vector<std::uint8_t> header_bytes(const WavFields& f) {
  std::vector<std::uint8_t> out;
  out.insert(out.end(), f.riff_id.begin(), f.riff_id.end());
  put_le(out, f.riff_size, 4);
  out.insert(out.end(), f.wave_fmt.begin(), f.wave_fmt.end());
  put_le(out, f.fmt_size, 4);
  put_le(out, f.format_tag, 2);
  put_le(out, f.channels, 2);
  put_le(out, f.rate, 4);
  put_le(out, f.byte_rate, 4);
  put_le(out, f.block_align, 2);
  put_le(out, f.bits, 2);
  out.insert(out.end(), f.data_id.begin(), f.data_id.end());
  put_le(out, f.data_size, 4);
  return out;
}

// Deterministic test signals, as one frame's sample at a time.
class Signal {
 public:
  // The tones take `level` as a frequency in whole hertz, and their phase is
  // computed in integers: a tone whose period is a whole number of frames
  // repeats exactly, as synthesised beeps and test tones do.
  enum Kind {
    sine,
    noisy_sine,
    noise,
    soft_noise,
    chirp,
    constant,
    bursts,
    tone_sine,
    tone_square,
    tone_sawtooth
  };
  Signal(Kind kind, std::uint32_t rate, int level = 0) : kind_(kind), rate_(rate), level_(level) {}

  // The next sample, scaled to -1..1 (constant: `level` as the raw sample).
  double next() {
    const double pi = 3.14159265358979323846;
    // Where a tone is in its period, 0 <= u < 1.
    const double u = static_cast<double>(n_ * static_cast<std::uint64_t>(level_) % rate_) / rate_;
    const double t = static_cast<double>(n_++) / rate_;
    switch (kind_) {
      case sine:
        return 0.8 * std::sin(2 * pi * 440 * t);
      case noisy_sine:
        return 0.7 * std::sin(2 * pi * 440 * t) + 0.2 * random_unit();
      case noise:
        return random_unit();
      case soft_noise:  // noise at half of full scale, as loud material rarely goes past
        return 0.5 * random_unit();
      case chirp:  // 100 Hz rising to 4 kHz over a second
        return 0.8 * std::sin(2 * pi * (100 * t + 1950 * t * t));
      case bursts:  // a quarter second of noise each second, digital silence between
        return std::fmod(t, 1.0) < 0.25 ? random_unit() : 0;
      case tone_sine:
        return 0.8 * std::sin(2 * pi * u);
      case tone_square:
        return u < 0.5 ? 0.8 : -0.8;
      case tone_sawtooth:
        return 0.8 * (2 * u - 1);
      case constant:
        break;
    }
    return 0;
  }

  // Bytes of one frame of `bits` (the sample in every channel).
  void append_frame(std::vector<std::uint8_t>& out, std::uint16_t bits,
                    std::uint16_t channels = 1) {
    const double v = next();
    for (std::uint16_t c = 0; c < channels; ++c) {
      if (bits == 8) {
        out.push_back(kind_ == constant ? static_cast<std::uint8_t>(level_)
                                        : static_cast<std::uint8_t>(std::lround(127.5 + 127 * v)));
      } else {
        const long s = kind_ == constant ? level_ : std::lround(32767 * v);
        put_le(out, static_cast<std::uint32_t>(s), 2);
      }
    }
  }

 private:
  double random_unit() {
    seed_ = seed_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(seed_ >> 11) / 9007199254740992.0 * 2 - 1;
  }

  Kind kind_;
  std::uint32_t rate_;
  int level_;
  std::uint64_t n_ = 0;
  std::uint64_t seed_ = 12345;
};

// A whole mono file: header and `frames` frames of the signal.
inline std::vector<std::uint8_t> wav_file(std::uint16_t bits, std::uint32_t rate,
                                          std::uint32_t frames, Signal signal) {
  const std::uint32_t data_size = frames * (bits / 8);
  std::vector<std::uint8_t> out = header_bytes(pcm_fields(bits, rate, data_size));
  for (std::uint32_t i = 0; i < frames; ++i) signal.append_frame(out, bits);
  return out;
}
