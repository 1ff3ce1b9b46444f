// zelk_resample_quality [SECONDS]: the preparation stage's response, its
// distance from SoX's `rate -v` and from an ideal brickwall resampler, and its
// speed. Not run by the tests; floating point is fine here.
//
// For each rate pair:
// - the passband: tones from 0.005 to 0.45 of the lower rate through the
//   stage, their gain fitted by least squares; the ripple is the spread;
// - the stopband: tones from 0.5 of the destination rate to half the
//   source's (going down), or the images at the source rate less a tone
//   (going up), each beside a passband tone, the level of what reaches the
//   output against the tone;
// - SNR against two references, on tones (three in the passband, two above
//   it), a sweep over the whole source band and white noise, SECONDS long
//   (4 by default), each with nothing between 0.45 and 0.5 of the lower rate
//   (the band where resamplers may differ) and faded in and out: the stage's
//   16-bit samples against SoX's `rate -v` (as 32-bit floats, run through
//   /usr/bin/sox) and against the brickwall (an FFT of the whole signal,
//   the bins below 0.475 of the lower rate kept), over the middle 80%, at
//   the best whole-sample lag within 3; and, for scale, SoX's floats and
//   SoX's rounded to 16 bits against the brickwall, and the brickwall's own
//   rounded to 16 bits (the floor any 16-bit output has).
// Then the speed: three minutes of 44.1 kHz 16-bit stereo noise and tones
// to 15625 and to 7813 Hz, in blocks of 4096 frames, the best of three runs.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "convert/prepare.h"
#include "tone_fit.h"

namespace {

using Complex = std::complex<double>;
constexpr double pi = 3.14159265358979323846;

struct Collect final : PreparedSink {
  std::vector<std::int16_t> samples;
  bool take(const std::int16_t* from, std::size_t count) override {
    samples.insert(samples.end(), from, from + count);
    return true;
  }
};

std::vector<std::int16_t> prepare(std::uint32_t from, std::uint32_t to,
                                  const std::vector<std::int16_t>& mono) {
  Collect sink;
  Preparation stage(from, to, 1, sink);
  for (std::size_t at = 0; at < mono.size(); at += 4096) {
    stage.push(mono.data() + at, std::min<std::size_t>(4096, mono.size() - at));
  }
  stage.finish();
  return sink.samples;
}

// An in-place radix-2 FFT (size a power of two); `inverse` without the 1/n.
void fft(std::vector<Complex>& a, bool inverse) {
  const std::size_t n = a.size();
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    std::size_t bit = n >> 1;
    for (; (j & bit) != 0; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (std::size_t length = 2; length <= n; length <<= 1) {
    const double angle = 2 * pi / static_cast<double>(length) * (inverse ? 1 : -1);
    for (std::size_t i = 0; i < n; i += length) {
      for (std::size_t k = 0; k < length / 2; ++k) {
        const Complex w = std::polar(1.0, angle * static_cast<double>(k));
        const Complex u = a[i + k];
        const Complex v = a[i + k + length / 2] * w;
        a[i + k] = u + v;
        a[i + k + length / 2] = u - v;
      }
    }
  }
}

// The DFT of any length, by Bluestein's chirp through power-of-two FFTs.
std::vector<Complex> dft(const std::vector<Complex>& x, bool inverse) {
  const std::size_t n = x.size();
  std::size_t m = 1;
  while (m < 2 * n - 1) m <<= 1;
  std::vector<Complex> chirp(n);
  for (std::size_t k = 0; k < n; ++k) {
    const auto square = static_cast<double>((static_cast<std::uint64_t>(k) * k) % (2 * n));
    chirp[k] = std::polar(1.0, (inverse ? 1 : -1) * pi * square / static_cast<double>(n));
  }
  std::vector<Complex> a(m);
  std::vector<Complex> b(m);
  for (std::size_t k = 0; k < n; ++k) a[k] = x[k] * chirp[k];
  b[0] = std::conj(chirp[0]);
  for (std::size_t k = 1; k < n; ++k) b[k] = b[m - k] = std::conj(chirp[k]);
  fft(a, false);
  fft(b, false);
  for (std::size_t i = 0; i < m; ++i) a[i] *= b[i];
  fft(a, true);
  std::vector<Complex> out(n);
  for (std::size_t k = 0; k < n; ++k) out[k] = a[k] / static_cast<double>(m) * chirp[k];
  return out;
}

// Keeps only the bins of `x` (at `rate`) that `keep(frequency)` accepts.
std::vector<double> filter(const std::vector<double>& x, double rate, bool (*keep)(double, double),
                           double edge) {
  std::vector<Complex> spectrum = dft(std::vector<Complex>(x.begin(), x.end()), false);
  const std::size_t n = x.size();
  for (std::size_t k = 0; k < n; ++k) {
    const double bin = static_cast<double>(std::min(k, n - k)) * rate / static_cast<double>(n);
    if (!keep(bin, edge)) spectrum[k] = 0;
  }
  const std::vector<Complex> back = dft(spectrum, true);
  std::vector<double> out(n);
  for (std::size_t k = 0; k < n; ++k) out[k] = back[k].real() / static_cast<double>(n);
  return out;
}

// The ideal resampler: the whole signal's spectrum below `cutoff` Hz, at the
// new rate (x.size() x to / from must be whole).
std::vector<double> brickwall(const std::vector<double>& x, std::uint32_t from, std::uint32_t to,
                              double cutoff) {
  const std::size_t n = x.size();
  const std::size_t out_n = static_cast<std::size_t>(std::uint64_t{n} * to / from);
  const std::vector<Complex> spectrum = dft(std::vector<Complex>(x.begin(), x.end()), false);
  std::vector<Complex> y(out_n);
  for (std::size_t k = 0; k < out_n; ++k) {
    const auto signed_k = static_cast<std::int64_t>(k < out_n / 2 ? k : k - out_n);
    const double frequency = std::fabs(static_cast<double>(signed_k)) * to / out_n;
    if (frequency >= cutoff || std::llabs(signed_k) >= static_cast<std::int64_t>(n / 2)) continue;
    y[k] = spectrum[static_cast<std::size_t>((signed_k + static_cast<std::int64_t>(n)) %
                                             static_cast<std::int64_t>(n))];
  }
  const std::vector<Complex> back = dft(y, true);
  std::vector<double> out(out_n);
  for (std::size_t k = 0; k < out_n; ++k) out[k] = back[k].real() / static_cast<double>(n);
  return out;
}

// SNR of `got` against `reference` over the middle 80%, at the best lag.
double snr(const std::vector<std::int16_t>& got, const std::vector<double>& reference) {
  double best = -1e9;
  const std::size_t n = std::min(got.size(), reference.size());
  for (int lag = -3; lag <= 3; ++lag) {
    double signal = 0;
    double noise = 0;
    for (std::size_t i = n / 10; i < n - n / 10; ++i) {
      const auto j = static_cast<std::ptrdiff_t>(i) + lag;
      if (j < 0 || static_cast<std::size_t>(j) >= reference.size()) continue;
      const double r = reference[static_cast<std::size_t>(j)];
      signal += r * r;
      noise += (got[i] - r) * (got[i] - r);
    }
    best = std::max(best, 10 * std::log10(signal / noise));
  }
  return best;
}

double snr(const std::vector<double>& got, const std::vector<double>& reference) {
  double signal = 0;
  double noise = 0;
  const std::size_t n = std::min(got.size(), reference.size());
  for (std::size_t i = n / 10; i < n - n / 10; ++i) {
    signal += reference[i] * reference[i];
    noise += (got[i] - reference[i]) * (got[i] - reference[i]);
  }
  return 10 * std::log10(signal / noise);
}

// SoX's `rate -v` of a mono 16-bit signal, as floats on the 16-bit scale.
std::vector<double> sox(const std::vector<std::int16_t>& mono, std::uint32_t from,
                        std::uint32_t to) {
  const std::string in = "/tmp/zelk_resample_quality_in.raw";
  const std::string out = "/tmp/zelk_resample_quality_out.raw";
  std::FILE* file = std::fopen(in.c_str(), "wb");
  std::fwrite(mono.data(), 2, mono.size(), file);
  std::fclose(file);
  const std::string command = "sox -D -t raw -r " + std::to_string(from) +
                              " -e signed -b 16 -c 1 " + in + " -t raw -e floating-point -b 32 " +
                              out + " rate -v " + std::to_string(to);
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "sox failed: %s\n", command.c_str());
    std::exit(1);
  }
  std::vector<double> samples;
  file = std::fopen(out.c_str(), "rb");
  float value = 0;
  while (std::fread(&value, 4, 1, file) == 1) samples.push_back(value * 32768.0);
  std::fclose(file);
  std::remove(in.c_str());
  std::remove(out.c_str());
  return samples;
}

std::vector<std::int16_t> tones(std::uint32_t rate, std::size_t count,
                                const std::vector<std::pair<double, double>>& parts) {
  std::vector<std::int16_t> out(count);
  for (std::size_t i = 0; i < count; ++i) {
    double value = 0;
    for (const auto& [frequency, amplitude] : parts) {
      value += amplitude * std::sin(2 * pi * frequency * static_cast<double>(i) / rate);
    }
    out[i] = static_cast<std::int16_t>(std::lround(value));
  }
  return out;
}

void response(std::uint32_t from, std::uint32_t to) {
  const std::uint32_t lower = std::min(from, to);
  const std::size_t count = 2 * std::size_t{from};
  double least = 1e9;
  double most = -1e9;
  for (int i = 0; i <= 45; ++i) {
    const double frequency = (0.005 + 0.445 * i / 45) * lower + 0.173;
    const auto out = prepare(from, to, tones(from, count, {{frequency, 20000}}));
    const double gain = 20 * std::log10(fit_tones(out, to, {frequency})[0].amplitude / 20000);
    least = std::min(least, gain);
    most = std::max(most, gain);
  }
  double worst = -1e9;
  double worst_at = 0;
  const double beside = 0.137 * to + 0.31;
  for (int i = 0; i <= 60; ++i) {
    double frequency = 0;
    double lands = 0;
    if (from > to) {
      frequency = (0.5 + (from / 2.0 / to - 0.5) * i / 60) * to + 0.29;
      if (frequency >= from / 2.0) frequency = from / 2.0 - 1.17;
      lands = std::fmod(frequency, double(to));
      if (lands > to / 2.0) lands = to - lands;
    } else {
      frequency = (0.005 + 0.495 * i / 60) * from + 0.29;
      if (frequency >= from / 2.0) frequency = from / 2.0 - 1.17;
      lands = from - frequency;
    }
    if (std::fabs(lands - beside) < 5) continue;
    const auto out = prepare(from, to, tones(from, count, {{frequency, 20000}, {beside, 8000}}));
    // Going up, the tone itself passes (in part, near the band's edge): it
    // too is fitted, or its leakage would hide its image's level.
    std::vector<double> fitted = {lands, beside};
    if (from < to) fitted.push_back(frequency);
    const double level = 20 * std::log10(fit_tones(out, to, fitted)[0].amplitude / 20000);
    if (level > worst) {
      worst = level;
      worst_at = frequency;
    }
  }
  std::printf("  passband to 0.45 of %u Hz: %+.5f .. %+.5f dB (ripple %.5f dB)\n", lower, least,
              most, most - least);
  std::printf("  stopband: at most %.1f dB (worst: a tone at %.0f Hz)\n", worst, worst_at);
}

bool outside_gap(double frequency, double lower) {
  return frequency < 0.45 * lower || frequency > 0.5 * lower;
}

// A mono signal of about `seconds` at `from`, whose length gives whole
// samples at `to`, with nothing between 0.45 and 0.5 of the lower rate.
std::vector<std::int16_t> signal(const char* kind, std::uint32_t from, std::uint32_t to,
                                 double seconds) {
  std::uint64_t a = from;
  std::uint64_t b = to;
  while (b != 0) {
    const std::uint64_t r = a % b;
    a = b;
    b = r;
  }
  const std::uint64_t unit = from / a;
  const auto n = static_cast<std::size_t>((static_cast<std::uint64_t>(seconds * from) + unit - 1) /
                                          unit * unit);
  std::vector<double> x(n);
  std::mt19937 random(5);
  std::normal_distribution<double> gauss(0, 1);
  const double lower = std::min(from, to);
  const std::string name = kind;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / from;
    if (name == "tones") {
      double value = 0;
      const double parts[][2] = {{0.05 * lower + 0.7, 6000},
                                 {0.21 * lower + 0.3, 6000},
                                 {0.42 * lower + 0.1, 6000},
                                 {0.56 * lower + 0.9, 6000},
                                 {0.9 * from / 2, 6000}};
      for (const auto& part : parts) value += part[1] * std::sin(2 * pi * part[0] * t);
      x[i] = value;
    } else if (name == "sweep") {
      const double duration = static_cast<double>(n) / from;
      const double top = from / 2.0;
      x[i] = 16000 * std::sin(2 * pi * (20 * t + (top - 20) * t * t / (2 * duration)));
    } else {
      x[i] = 6000 * gauss(random);
    }
  }
  const std::size_t fade = n / 20;
  for (std::size_t i = 0; i < fade; ++i) {
    const double w = 0.5 - 0.5 * std::cos(pi * static_cast<double>(i) / fade);
    x[i] *= w;
    x[n - 1 - i] *= w;
  }
  x = filter(x, from, outside_gap, lower);
  std::vector<std::int16_t> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = static_cast<std::int16_t>(std::clamp<long>(std::lround(x[i]), -32768, 32767));
  }
  return out;
}

void compare(std::uint32_t from, std::uint32_t to, double seconds) {
  for (const char* kind : {"tones", "sweep", "noise"}) {
    const std::vector<std::int16_t> mono = signal(kind, from, to, seconds);
    const std::vector<std::int16_t> ours = prepare(from, to, mono);
    const std::vector<double> theirs = sox(mono, from, to);
    const std::vector<double> ideal = brickwall(std::vector<double>(mono.begin(), mono.end()), from,
                                                to, 0.475 * std::min(from, to));
    const auto round = [](const std::vector<double>& x) {
      std::vector<std::int16_t> out(x.size());
      for (std::size_t i = 0; i < x.size(); ++i) {
        out[i] = static_cast<std::int16_t>(std::clamp<long>(std::lround(x[i]), -32768, 32767));
      }
      return out;
    };
    std::printf(
        "  %-5s zelk: %.1f dB against SoX, %.1f dB against the brickwall; SoX: %.1f dB"
        " against the brickwall (%.1f dB rounded to 16 bits); the brickwall rounded to 16"
        " bits: %.1f dB\n",
        kind, snr(ours, theirs), snr(ours, ideal), snr(theirs, ideal), snr(round(theirs), ideal),
        snr(round(ideal), ideal));
  }
}

void speed() {
  const std::uint32_t from = 44100;
  const std::size_t frames = std::size_t{from} * 180;
  std::vector<std::int16_t> stereo(2 * frames);
  std::mt19937 random(9);
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / from;
    const double music = 8000 * std::sin(2 * pi * 440 * t) + 4000 * std::sin(2 * pi * 3150.5 * t);
    stereo[2 * i] = static_cast<std::int16_t>(music + static_cast<int>(random() % 4000) - 2000);
    stereo[2 * i + 1] = static_cast<std::int16_t>(music * 0.7);
  }
  for (const std::uint32_t to : {15625u, 7813u}) {
    double best = 1e9;
    std::uint64_t out = 0;
    for (int run = 0; run < 3; ++run) {
      struct Count final : PreparedSink {
        std::uint64_t samples = 0;
        bool take(const std::int16_t*, std::size_t count) override {
          samples += count;
          return true;
        }
      } sink;
      const auto start = std::chrono::steady_clock::now();
      Preparation stage(from, to, 2, sink);
      for (std::size_t at = 0; at < frames; at += 4096) {
        stage.push(stereo.data() + 2 * at, std::min<std::size_t>(4096, frames - at));
      }
      stage.finish();
      best = std::min(
          best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      out = sink.samples;
    }
    std::printf(
        "  3 minutes of 44100 Hz 16-bit stereo to %u Hz: %.3f s, %.1f million frames/s"
        " (%llu samples out)\n",
        to, best, frames / best / 1e6, static_cast<unsigned long long>(out));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 4;
  const std::pair<std::uint32_t, std::uint32_t> pairs[] = {
      {44100, 15625}, {48000, 15625}, {22050, 7813}, {44100, 7813}, {8000, 15625}};
  for (const auto& [from, to] : pairs) {
    std::printf("%u Hz to %u Hz\n", from, to);
    response(from, to);
    compare(from, to, seconds);
    std::fflush(stdout);
  }
  std::printf("speed (one core)\n");
  speed();
  return 0;
}
