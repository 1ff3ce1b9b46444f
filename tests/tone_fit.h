// The amplitude and phase of tones in a signal, for the tests and the
// benchmarks of the preparation (floating point is fine here).
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

struct ToneFit {
  double amplitude;
  double phase;  // of sin(2 pi f t + phase), in radians
};

// Each of `frequencies` in the middle half of `samples`, by least squares
// over sines and cosines of all of them (a projection alone would leak one
// tone into another's estimate).
inline std::vector<ToneFit> fit_tones(const std::vector<std::int16_t>& samples, double rate,
                                      const std::vector<double>& frequencies) {
  const double pi = 3.14159265358979323846;
  const std::size_t n = 2 * frequencies.size();
  std::vector<std::vector<double>> normal(n, std::vector<double>(n + 1, 0));
  std::vector<double> basis(n);
  for (std::size_t i = samples.size() / 4; i < 3 * samples.size() / 4; ++i) {
    for (std::size_t f = 0; f < frequencies.size(); ++f) {
      const double angle = 2 * pi * frequencies[f] * static_cast<double>(i) / rate;
      basis[2 * f] = std::sin(angle);
      basis[2 * f + 1] = std::cos(angle);
    }
    for (std::size_t r = 0; r < n; ++r) {
      for (std::size_t c = 0; c < n; ++c) normal[r][c] += basis[r] * basis[c];
      normal[r][n] += basis[r] * samples[i];
    }
  }
  for (std::size_t p = 0; p < n; ++p) {  // Gauss-Jordan; the matrix is well conditioned
    for (std::size_t r = 0; r < n; ++r) {
      if (r == p) continue;
      const double factor = normal[r][p] / normal[p][p];
      for (std::size_t c = p; c <= n; ++c) normal[r][c] -= factor * normal[p][c];
    }
  }
  std::vector<ToneFit> fits;
  for (std::size_t f = 0; f < frequencies.size(); ++f) {
    const double s = normal[2 * f][n] / normal[2 * f][2 * f];
    const double c = normal[2 * f + 1][n] / normal[2 * f + 1][2 * f + 1];
    fits.push_back({std::hypot(s, c), std::atan2(c, s)});
  }
  return fits;
}
