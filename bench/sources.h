// Sounds of the kinds people convert for the machine, made deterministically
// for the quality benchmark: speech-like, a plucked chord, pink noise, a
// snare-like noise burst, a sine sweep, a higher and quicker voice and a
// short piece of music (bass, square-wave lead and hi-hat), as sample data
// of 8 or 16 bits.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace bench_sources {

constexpr double pi = 3.14159265358979323846;

enum class Kind { speech, chord, pink_noise, noise_burst, sweep, voice, music };

inline const char* name_of(Kind kind) {
  switch (kind) {
    case Kind::speech:
      return "speech-like";
    case Kind::chord:
      return "plucked chord";
    case Kind::pink_noise:
      return "pink noise";
    case Kind::noise_burst:
      return "noise burst";
    case Kind::sweep:
      return "sine sweep";
    case Kind::voice:
      return "quick high voice";
    case Kind::music:
      return "bass, lead, hi-hat";
  }
  return "";
}

inline constexpr Kind all_kinds[] = {Kind::speech, Kind::chord, Kind::pink_noise, Kind::noise_burst,
                                     Kind::sweep,  Kind::voice, Kind::music};

// A small linear congruential generator: white noise in -1..1.
class Noise {
 public:
  explicit Noise(std::uint64_t seed) : state_(seed) {}
  double next() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state_ >> 11) / 9007199254740992.0 * 2 - 1;
  }

 private:
  std::uint64_t state_;
};

// Voiced syllables: a glottal tone with a wandering pitch, its harmonics
// shaped by three formants that glide from vowel to vowel, under a syllable
// envelope with pauses, and a burst of hiss (a fricative) before some syllables.
// `pitch` scales the voice's fundamental, `pace` the syllables a second.
inline std::vector<double> speech(std::uint32_t rate, double seconds, double pitch = 1,
                                  double pace = 4) {
  struct Vowel {
    double f1, f2, f3;
  };
  const Vowel vowels[] = {
      {730, 1090, 2440}, {270, 2290, 3010}, {300, 870, 2240}, {530, 1840, 2480}, {570, 840, 2410}};
  const auto frames = static_cast<std::size_t>(seconds * rate);
  std::vector<double> out(frames);
  Noise noise(7);
  double phase = 0;
  double hiss = 0;
  for (std::size_t n = 0; n < frames; ++n) {
    const double t = double(n) / rate;
    const double syllable = t * pace;
    const auto index = static_cast<std::size_t>(syllable);
    const double within = syllable - double(index);
    const Vowel& a = vowels[index % 5];
    const Vowel& b = vowels[(index + 1) % 5];
    const double mix = within * within * (3 - 2 * within);
    const double formants[3] = {a.f1 + (b.f1 - a.f1) * mix, a.f2 + (b.f2 - a.f2) * mix,
                                a.f3 + (b.f3 - a.f3) * mix};
    const double f0 =
        pitch * (120 + 30 * std::sin(2 * pi * 0.7 * t) + 10 * std::sin(2 * pi * 3.1 * t));
    phase += 2 * pi * f0 / rate;
    if (phase > 2 * pi * 1000) phase -= 2 * pi * 1000;
    double voiced = 0;
    for (int k = 1; k * f0 < std::min(5000.0, rate / 2.0); ++k) {
      const double f = k * f0;
      double gain = 0;
      for (int i = 0; i < 3; ++i) {
        const double width = 80 + 40 * i;
        const double d = (f - formants[i]) / width;
        gain += (i == 0 ? 1.0 : i == 1 ? 0.6 : 0.3) / (1 + d * d);
      }
      voiced += gain / k * std::sin(k * phase);
    }
    // Voiced for most of each syllable, silent in one syllable of seven.
    const double envelope = index % 7 == 6 ? 0 : std::pow(std::sin(pi * within), 0.6);
    // Hiss, high-passed, at the start of every third syllable.
    const double white = noise.next();
    const double high = white - hiss;
    hiss = white;
    const double fricative = index % 3 == 0 && within < 0.2 ? 0.25 * high * (1 - within / 0.2) : 0;
    out[n] = 0.35 * voiced * envelope + fricative;
  }
  return out;
}

// Six strings (an open E major chord) struck 20 ms apart, every 1.5 s, each
// a Karplus-Strong delay line: a burst of noise averaged round a loop.
inline std::vector<double> chord(std::uint32_t rate, double seconds) {
  const double notes[] = {82.41, 123.47, 164.81, 207.65, 246.94, 329.63};
  const auto frames = static_cast<std::size_t>(seconds * rate);
  std::vector<double> out(frames, 0.0);
  Noise noise(11);
  const auto period = static_cast<std::size_t>(1.5 * rate);
  for (std::size_t strum = 0; strum < frames; strum += period) {
    for (std::size_t s = 0; s < 6; ++s) {
      const auto length = static_cast<std::size_t>(std::lround(rate / notes[s]));
      std::vector<double> line(length);
      for (double& v : line) v = noise.next();
      const std::size_t start = strum + s * rate / 50;
      double previous = 0;
      for (std::size_t n = start, i = 0; n < frames && n < strum + period; ++n, ++i) {
        const double v = line[i % length];
        line[i % length] = 0.996 * 0.5 * (v + previous);
        previous = v;
        out[n] += 0.15 * v;
      }
    }
  }
  return out;
}

// White noise through Paul Kellet's filter: a 3 dB per octave fall.
inline std::vector<double> pink_noise(std::uint32_t rate, double seconds) {
  const auto frames = static_cast<std::size_t>(seconds * rate);
  std::vector<double> out(frames);
  Noise noise(13);
  double b[7] = {};
  for (std::size_t n = 0; n < frames; ++n) {
    const double w = noise.next();
    b[0] = 0.99886 * b[0] + w * 0.0555179;
    b[1] = 0.99332 * b[1] + w * 0.0750759;
    b[2] = 0.96900 * b[2] + w * 0.1538520;
    b[3] = 0.86650 * b[3] + w * 0.3104856;
    b[4] = 0.55000 * b[4] + w * 0.5329522;
    b[5] = -0.7616 * b[5] - w * 0.0168980;
    const double pink = b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + w * 0.5362;
    b[6] = w * 0.115926;
    out[n] = std::clamp(0.12 * pink, -1.0, 1.0);
  }
  return out;
}

// A snare-like hit every 0.4 s: a decaying burst of noise over a short,
// decaying 190 Hz tone.
inline std::vector<double> noise_burst(std::uint32_t rate, double seconds) {
  const auto frames = static_cast<std::size_t>(seconds * rate);
  std::vector<double> out(frames);
  Noise noise(17);
  const auto period = static_cast<std::size_t>(0.4 * rate);
  for (std::size_t n = 0; n < frames; ++n) {
    const double t = double(n % period) / rate;
    out[n] = 0.6 * noise.next() * std::exp(-t / 0.06) +
             0.35 * std::sin(2 * pi * 190 * t) * std::exp(-t / 0.03);
  }
  return out;
}

// A sine rising exponentially from 50 Hz to 7 kHz.
inline std::vector<double> sweep(std::uint32_t rate, double seconds) {
  const auto frames = static_cast<std::size_t>(seconds * rate);
  std::vector<double> out(frames);
  const double k = std::log(7000.0 / 50.0) / seconds;
  for (std::size_t n = 0; n < frames; ++n) {
    const double t = double(n) / rate;
    out[n] = 0.7 * std::sin(2 * pi * 50 * (std::exp(k * t) - 1) / k);
  }
  return out;
}

// Eight notes a second: a sawtooth bass an octave below a square-wave lead
// (both from small tables of notes, with a short decay per note), and a
// hi-hat of high-passed noise on every other note.
inline std::vector<double> music(std::uint32_t rate, double seconds) {
  const double bass[] = {55.0, 55.0, 65.41, 73.42, 82.41, 73.42, 65.41, 49.0};
  const double lead[] = {440.0, 523.25, 659.26, 587.33, 523.25, 493.88,
                         392.0, 440.0,  659.26, 783.99, 659.26, 587.33};
  const auto frames = static_cast<std::size_t>(seconds * rate);
  std::vector<double> out(frames);
  Noise noise(19);
  double previous = 0;
  double bass_phase = 0;
  double lead_phase = 0;
  for (std::size_t n = 0; n < frames; ++n) {
    const double t = double(n) / rate;
    const auto note = static_cast<std::size_t>(t * 8);
    const double within = t * 8 - double(note);
    bass_phase += bass[note / 2 % 8] / rate;
    lead_phase += lead[note % 12] / rate;
    bass_phase -= std::floor(bass_phase);
    lead_phase -= std::floor(lead_phase);
    const double saw = 2 * bass_phase - 1;
    const double square = lead_phase < 0.5 ? 1 : -1;
    const double white = noise.next();
    const double hat = (white - previous) * std::exp(-within / 0.05);
    previous = white;
    out[n] = 0.35 * saw * std::exp(-within / 0.4) + 0.2 * square * std::exp(-within / 0.2) +
             (note % 2 == 1 ? 0.15 * hat : 0);
  }
  return out;
}

inline std::vector<double> make(Kind kind, std::uint32_t rate, double seconds) {
  switch (kind) {
    case Kind::speech:
      return speech(rate, seconds);
    case Kind::chord:
      return chord(rate, seconds);
    case Kind::pink_noise:
      return pink_noise(rate, seconds);
    case Kind::noise_burst:
      return noise_burst(rate, seconds);
    case Kind::voice:
      return speech(rate, seconds, 1.8, 6);
    case Kind::music:
      return music(rate, seconds);
    case Kind::sweep:
      break;
  }
  return sweep(rate, seconds);
}

// Sample data of `bits` (8: unsigned, 16: signed little-endian) for values in -1..1.
inline std::vector<std::uint8_t> sample_data(const std::vector<double>& values,
                                             std::uint16_t bits) {
  std::vector<std::uint8_t> out;
  for (const double v : values) {
    const double c = std::clamp(v, -1.0, 1.0);
    if (bits == 8) {
      out.push_back(static_cast<std::uint8_t>(std::lround(127.5 + 127 * c)));
    } else {
      const auto s = static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(32767 * c)));
      out.push_back(static_cast<std::uint8_t>(s & 0xff));
      out.push_back(static_cast<std::uint8_t>(s >> 8));
    }
  }
  return out;
}

}  // namespace bench_sources
