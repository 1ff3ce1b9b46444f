// How src/convert/resample_prototype.cpp's table was made, in floating point
// with the C library's functions: run once by make_resample_prototype, whose
// output is the checked-in table, and by a test that checks the table against
// it. The resampler itself never calls this; it reads the table.
//
// The prototype is a Kaiser-windowed sinc on the time axis of the lower of the
// two rates (one unit: one sample of that rate), cut off at 0.475 of that rate,
// halfway between the passband's edge (0.45) and the stopband's (0.5), with
// the window's half-length and shape (beta) chosen for about 100 dB down.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "convert/resample_prototype.h"

namespace prototype_design {

constexpr double cutoff = 0.475;  // of the lower rate
constexpr double beta = 10.06;    // Kaiser's formula for 100 dB: 0.1102 x (100 - 8.7)
constexpr double pi = 3.14159265358979323846;

// I0(y) and I1(y) / y by their series, which converge fast for y <= beta.
inline double bessel_i0(double y) {
  double sum = 1;
  double term = 1;
  for (int k = 1; k < 60; ++k) {
    term *= (y / (2 * k)) * (y / (2 * k));
    sum += term;
  }
  return sum;
}

inline double bessel_i1_over(double y) {
  double term = 0.5;
  double sum = term;
  for (int k = 1; k < 60; ++k) {
    term *= (y / 2) * (y / 2) / (k * (k + 1.0));
    sum += term;
  }
  return sum;
}

// The prototype at x (units of the lower rate's samples), and its slope.
inline double value(double x) {
  const double half = resample_prototype::half_length;
  if (std::fabs(x) >= half) return 0;
  const double a = 2 * cutoff;
  const double sinc = x == 0 ? a : std::sin(pi * a * x) / (pi * x);
  const double r = std::sqrt(1 - (x / half) * (x / half));
  return sinc * bessel_i0(beta * r) / bessel_i0(beta);
}

inline double slope(double x) {
  const double half = resample_prototype::half_length;
  if (std::fabs(x) >= half) return 0;
  const double a = 2 * cutoff;
  double sinc = a;
  double sinc_slope = 0;
  if (x != 0) {
    sinc = std::sin(pi * a * x) / (pi * x);
    sinc_slope = a * std::cos(pi * a * x) / x - std::sin(pi * a * x) / (pi * x * x);
  }
  const double r = std::sqrt(std::max(0.0, 1 - (x / half) * (x / half)));
  const double window = bessel_i0(beta * r) / bessel_i0(beta);
  // d/dx I0(beta r) = I1(beta r) beta dr/dx, dr/dx = -x / (half^2 r):
  // beta^2 (I1(beta r) / (beta r)) (-x / half^2), finite at the window's end.
  const double window_slope =
      beta * beta * bessel_i1_over(beta * r) * (-x / (half * half)) / bessel_i0(beta);
  return sinc_slope * window + sinc * window_slope;
}

// Table entry m (x = m / points_per_unit): the value and the slope per step
// of the table, both as integers on the table's scale.
inline std::int32_t table_value(int m) {
  const double x = static_cast<double>(m) / resample_prototype::points_per_unit;
  return static_cast<std::int32_t>(std::lround(value(x) * resample_prototype::scale));
}

inline std::int32_t table_slope(int m) {
  const double x = static_cast<double>(m) / resample_prototype::points_per_unit;
  return static_cast<std::int32_t>(
      std::lround(slope(x) / resample_prototype::points_per_unit * resample_prototype::scale));
}

// The half-band filter that halves the rate first when the source's is at
// least 2.5 times the destination's: the prototype's formula with cutoff
// 0.25 of its input rate and the window reaching just past tap 31, which
// passes to 0.2 and stops from 0.3 of that rate, 99 dB down. Its taps at
// even offsets are 0 but the centre's, 2^22 of 2^23; those at odd offsets
// 1, 3 .. 31 are these, with the first set so that they sum to 2^21 a side:
// the gain at 0 Hz is exactly 1 and at half the rate exactly 0.
inline void halfband(std::int32_t (&taps)[resample_prototype::halfband_taps]) {
  constexpr int count = resample_prototype::halfband_taps;
  const double reach = 2 * count;  // the window's half-length, in taps
  std::int64_t sum = 0;
  for (int k = 0; k < count; ++k) {
    const double x = 2 * k + 1;
    const double sinc = std::sin(pi * 0.5 * x) / (pi * x);
    const double r = std::sqrt(1 - (x / reach) * (x / reach));
    taps[k] = static_cast<std::int32_t>(
        std::lround(sinc * bessel_i0(beta * r) / bessel_i0(beta) * (1 << 23)));
    sum += taps[k];
  }
  taps[0] += static_cast<std::int32_t>((std::int64_t{1} << 21) - sum);
}

}  // namespace prototype_design
