#include "convert/resample_prototype.h"

namespace resample_prototype {

std::int64_t at(std::uint64_t position) {
  const std::uint64_t m = position >> 16;
  if (m >= points - 1) return 0;
  // The cubic p0 + t (d0 + t (c + t e)) on t = 0..1 through p0 and p1 with
  // slopes d0 and d1, evaluated with t in 16-bit fixed point. Every product
  // fits in 64 bits (the entries are below 2^31, t below 2^16), and the
  // shifts of negative values are arithmetic on every compiler zelk is built
  // with.
  const std::int64_t t = static_cast<std::int64_t>(position & 0xffff);
  const std::int64_t p0 = values[m];
  const std::int64_t p1 = values[m + 1];
  const std::int64_t d0 = slopes[m];
  const std::int64_t d1 = slopes[m + 1];
  const std::int64_t c = 3 * (p1 - p0) - 2 * d0 - d1;
  const std::int64_t e = 2 * (p0 - p1) + d0 + d1;
  std::int64_t sum = (e * t) >> 16;
  sum = ((sum + c) * t) >> 16;
  sum = ((sum + d0) * t) >> 16;
  return p0 + sum;
}

}  // namespace resample_prototype
