// The resampler's prototype filter, one table checked in (written by
// bench/make_resample_prototype, and checked against it by a test), so that
// no byte the resampler gives depends on a C library's sin() or exp(). See
// bench/resample_prototype_design.h for the design: a Kaiser-windowed sinc on the
// time axis of the lower rate, cut off at 0.475 of it, 64 of its samples each
// side.
//
// Entry m holds the prototype at x = m / points_per_unit (x >= 0; it is even)
// and its slope per step of the table, both times `scale`; between entries
// the prototype is the cubic through the two ends with those slopes.
#pragma once

#include <cstdint>

namespace resample_prototype {

constexpr int half_length = 64;  // in samples of the lower rate
constexpr int points_per_unit = 32;
constexpr int points = half_length * points_per_unit + 1;  // the last is 0
constexpr double scale = 1 << 30;

extern const std::int32_t values[points];
extern const std::int32_t slopes[points];

// The half-band filter (see bench/resample_prototype_design.h): its taps at offsets
// 1, 3 .. 31 each side of the centre, which is 2^22, on a scale of 2^23.
constexpr int halfband_taps = 16;
extern const std::int32_t halfband[halfband_taps];

// The prototype at x = position / 2^16 table steps, on the table's scale:
// the cubic Hermite interpolation between entries, in integers. 0 past the
// end.
std::int64_t at(std::uint64_t position);

}  // namespace resample_prototype
