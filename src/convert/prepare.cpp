#include "convert/prepare.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "convert/resample_prototype.h"
#include "convert/weighted_sum.h"

// Shifts of negative values to the right are arithmetic (floor), and
// unsigned values past the signed range convert modulo 2^32, on every
// compiler zelk is built with (C++20 makes both the rule).

namespace {

std::uint32_t gcd(std::uint32_t a, std::uint32_t b) {
  while (b != 0) {
    const std::uint32_t r = a % b;
    a = b;
    b = r;
  }
  return a;
}

// floor(a / b) for b > 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return q * b > a ? q - 1 : q;
}

std::int16_t clamp16(std::int64_t v) {
  return static_cast<std::int16_t>(std::clamp<std::int64_t>(v, -32768, 32767));
}

// Samples on the 32-bit scale (16-bit ones are mixed apart, below).
std::int32_t to_32(std::uint8_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(b ^ 0x80u) << 24);
}
std::int32_t to_32(std::int32_t s) {
  return s;
}

// x x 2^31 from the float's bits: sign, exponent e and 24-bit mantissa m give
// m x 2^(e - 150) x 2^31 = m x 2^(e - 119). NaN is 0.
std::int32_t to_32(float x) {
  static_assert(sizeof(float) == 4 && std::numeric_limits<float>::is_iec559, "IEEE floats");
  std::uint32_t bits = 0;
  std::memcpy(&bits, &x, sizeof bits);
  const bool negative = (bits >> 31) != 0;
  const int exponent = static_cast<int>((bits >> 23) & 0xff);
  const std::uint32_t mantissa = bits & 0x7fffff;
  if (exponent == 0xff && mantissa != 0) return 0;
  const int shift = exponent - 119;
  std::int64_t size = 0;
  if (exponent == 0) {
    size = 0;  // below 2^-126: 0 once scaled and rounded
  } else if (shift >= 8) {
    size = std::int64_t{1} << 31;  // 1 and beyond
  } else if (shift >= 0) {
    size = std::int64_t{mantissa | 0x800000} << shift;
  } else if (shift >= -24) {
    const int right = -shift;
    size = (std::int64_t{mantissa | 0x800000} + (std::int64_t{1} << (right - 1))) >> right;
  }
  const std::int64_t value = negative ? -size : std::min<std::int64_t>(size, 0x7fffffff);
  return static_cast<std::int32_t>(value);
}

// The mono sample of `channels` values summing to `sum` on the 32-bit scale:
// floor(sum / (channels x 2^16) + 1/2), clamped.
std::int16_t mean_16(std::int64_t sum, unsigned channels) {
  const std::int64_t divisor = std::int64_t{channels} << 16;
  return clamp16(floor_div(sum + (divisor >> 1), divisor));
}

}  // namespace

ResamplerBank::ResamplerBank(std::uint32_t source_rate, std::uint32_t dest_rate) {
  if (source_rate == 0 || dest_rate == 0 || source_rate == dest_rate) return;
  const std::uint32_t g = gcd(source_rate, dest_rate);
  const std::uint32_t m = source_rate / g;
  const std::uint32_t l = dest_rate / g;
  period = l;
  step_whole = m / l;
  step_part = m % l;
  const bool down = m > l;
  // 64 periods of the lower rate, in source samples.
  const std::uint64_t reach = std::uint64_t{resample_prototype::half_length} * (down ? m : l);
  half = static_cast<std::size_t>((reach + l - 1) / l);
  taps = (2 * half + tap_group - 1) / tap_group * tap_group;
  ahead = taps - half;
  blended = std::uint64_t{l} * taps > most_weights;
  phases = l;
  int phase_bits = 0;
  if (blended) {
    phases = 1;
    while (phases < 4096 && (2 * phases + 1) * taps <= most_weights) {
      phases *= 2;
      ++phase_bits;
    }
  }
  const std::size_t rows = phases + (blended ? 1 : 0);
  // The position of a tap d / phases samples from the output, in the table's
  // steps x 2^16: d x 2^21 / M when going down (d in 1/L of a sample),
  // d x 2^21 / phases going up, and d x (L / M) x 2^21 / P, with L / M in
  // 32-bit fixed point, going down blended.
  const std::uint64_t unit_steps = std::uint64_t{resample_prototype::points_per_unit} << 16;
  const std::uint64_t ratio = down && blended ? (std::uint64_t{l} << 32) / m : 0;
  const auto position = [&](std::uint64_t d) -> std::uint64_t {
    if (!down) return d * unit_steps / phases;
    if (!blended) return d * unit_steps / m;
    return (d * ratio) >> (32 - 21 + phase_bits);
  };
  std::vector<std::int64_t> raw(taps);
  std::vector<std::int64_t> weights(rows * taps);
  for (std::size_t q = 0; q < rows; ++q) {
    for (std::size_t k = 0; k < taps; ++k) {
      const std::int64_t j = static_cast<std::int64_t>(k) - static_cast<std::int64_t>(half) + 1;
      const std::int64_t d = static_cast<std::int64_t>(q) - j * phases;
      raw[k] = resample_prototype::at(position(static_cast<std::uint64_t>(d < 0 ? -d : d)));
    }
    std::copy(raw.begin(), raw.end(), weights.begin() + static_cast<std::ptrdiff_t>(q * taps));
  }
  // Scaled to sum to 2^gain_bits a phase, the largest gain whose high parts'
  // sizes sum to under 2^16 in every phase (Kaiser sincs' sizes sum to a few
  // times their sum, so 2^22 is kept but for extreme cases).
  for (gain_bits = gain_bits_most;; --gain_bits) {
    high.assign(rows * taps, 0);
    low.assign(rows * taps, 0);
    bool fits = true;
    for (std::size_t q = 0; q < rows && fits; ++q) {
      std::int64_t sum = 0;
      // Near 2^30 x M / L going down, 2^30 going up: far from 0.
      for (std::size_t k = 0; k < taps; ++k) sum += weights[q * taps + k];
      const std::int64_t one = std::int64_t{1} << gain_bits;
      std::int64_t total = 0;
      std::size_t largest = 0;
      std::vector<std::int64_t> scaled(taps);
      for (std::size_t k = 0; k < taps; ++k) {
        scaled[k] = floor_div(2 * weights[q * taps + k] * one + sum, 2 * sum);
        total += scaled[k];
        if (scaled[k] > scaled[largest]) largest = k;
      }
      scaled[largest] += one - total;
      std::int64_t sizes = 0;
      for (std::size_t k = 0; k < taps; ++k) {
        const std::int64_t h = floor_div(scaled[k] + 128, 256);
        high[q * taps + k] = static_cast<std::int16_t>(h);
        low[q * taps + k] = static_cast<std::int16_t>(scaled[k] - 256 * h);
        sizes += h < 0 ? -h : h;
      }
      fits = sizes < 0x10000;
    }
    if (fits) break;
  }
}

std::uint64_t Preparation::samples_for(std::uint64_t frames, std::uint32_t source_rate,
                                       std::uint32_t dest_rate) {
  if (source_rate == 0) return 0;
  // frames = q x source_rate + r: q x dest_rate + ceil(r x dest_rate / source_rate),
  // where r x dest_rate < 2^64.
  const std::uint64_t q = frames / source_rate;
  const std::uint64_t r = frames % source_rate;
  const std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
  if (dest_rate != 0 && q > most / dest_rate) return most;
  const std::uint64_t whole = q * dest_rate;
  const std::uint64_t part = (r * dest_rate + source_rate - 1) / source_rate;
  return whole > most - part ? most : whole + part;
}

bool Preparation::supports(std::uint32_t source_rate, std::uint32_t dest_rate, unsigned channels) {
  return source_rate != 0 && dest_rate != 0 && channels != 0 && channels <= 0xffff;
}

namespace {

// How many times the rate is halved first: while the source rate is at least
// 2.5 times the rate the resampler then goes to.
std::size_t halvings_for(std::uint32_t source_rate, std::uint32_t dest_rate) {
  std::size_t count = 0;
  while (dest_rate != 0 &&
         2 * std::uint64_t{source_rate} >= 5 * (std::uint64_t{dest_rate} << count)) {
    ++count;
  }
  return count;
}

}  // namespace

Halving::Halving()
    : even_(Preparation::block / 2 + 2 + taps), odd_(Preparation::block / 2 + 2 + taps) {
  for (std::size_t t = 0; t < taps; ++t) {
    // Odd sample 2(m - side + t) + 1 is 2|t - side| + 1 from the centre, or
    // 2(t - side) + 1 past it: the table's entry t - side or side - 1 - t.
    const std::int32_t weight =
        t >= 2 * side ? 0 : resample_prototype::halfband[t >= side ? t - side : side - 1 - t];
    const std::int32_t h = (weight + 128) >> 8;
    high_[t] = static_cast<std::int16_t>(h);
    low_[t] = static_cast<std::int16_t>(weight - 256 * h);
  }
}

void Halving::append(const std::int16_t* samples, std::size_t count) {
  if (odd_held_ + count / 2 + 1 > odd_.size() || even_held_ + count / 2 + 1 > even_.size()) {
    const auto next = static_cast<std::int64_t>(next_);
    const auto drop_even = static_cast<std::size_t>(
        std::clamp<std::int64_t>(next - even_base_, 0, static_cast<std::int64_t>(even_held_)));
    const auto drop_odd = static_cast<std::size_t>(
        std::clamp<std::int64_t>(next - static_cast<std::int64_t>(side) - odd_base_, 0,
                                 static_cast<std::int64_t>(odd_held_)));
    std::memmove(even_.data(), even_.data() + drop_even,
                 (even_held_ - drop_even) * sizeof(std::int16_t));
    std::memmove(odd_.data(), odd_.data() + drop_odd,
                 (odd_held_ - drop_odd) * sizeof(std::int16_t));
    even_held_ -= drop_even;
    odd_held_ -= drop_odd;
    even_base_ += static_cast<std::int64_t>(drop_even);
    odd_base_ += static_cast<std::int64_t>(drop_odd);
  }
  // Samples at even times to even_, at odd times to odd_: one to finish a
  // pair, then pairs, then one to start the next.
  const auto at = [&](std::size_t i) { return samples != nullptr ? samples[i] : std::int16_t{0}; };
  std::size_t i = 0;
  if (count > 0 && written_ % 2 == 1) odd_[odd_held_++] = at(i++);
  const std::size_t pairs = (count - i) / 2;
  std::int16_t* even = even_.data() + even_held_;
  std::int16_t* odd = odd_.data() + odd_held_;
  if (samples != nullptr) {
    for (std::size_t p = 0; p < pairs; ++p) {
      even[p] = samples[i + 2 * p];
      odd[p] = samples[i + 2 * p + 1];
    }
  } else {
    std::fill_n(even, pairs, std::int16_t{0});
    std::fill_n(odd, pairs, std::int16_t{0});
  }
  even_held_ += pairs;
  odd_held_ += pairs;
  i += 2 * pairs;
  if (i < count) even_[even_held_++] = at(i++);
  written_ += count;
}

std::size_t Halving::emit(std::int16_t* out, SlidingSums sliding_sums) {
  // Outputs m from next_ on while their even sample and their odd ones up
  // to 2m + 2 ahead - 1 are held, and 2m is a time before the source's end.
  const auto m = static_cast<std::int64_t>(next_);
  const std::int64_t evens = even_base_ + static_cast<std::int64_t>(even_held_);
  const std::int64_t odds = odd_base_ + static_cast<std::int64_t>(odd_held_);
  const auto times = static_cast<std::int64_t>((in_ + 1) / 2);
  const std::int64_t ready =
      std::min({evens, odds - static_cast<std::int64_t>(ahead) + 1, times}) - m;
  const std::size_t count = ready > 0 ? static_cast<std::size_t>(ready) : 0;
  const std::int16_t* odd = odd_.data() + (m - static_cast<std::int64_t>(side) - odd_base_);
  const std::int16_t* even = even_.data() + (m - even_base_);
  std::int64_t sums[256];
  for (std::size_t from = 0; from < count; from += std::size(sums)) {
    const std::size_t n = std::min(count - from, std::size(sums));
    sliding_sums(high_, low_, odd + from, taps, n, sums);
    for (std::size_t j = 0; j < n; ++j) {
      const std::int64_t total =
          sums[j] + static_cast<std::int64_t>(even[from + j]) * (1 << 22) + (1 << 22);
      out[from + j] = clamp16(total >> 23);
    }
  }
  next_ += count;
  return count;
}

std::size_t Halving::push(const std::int16_t* samples, std::size_t count, std::int16_t* out,
                          SlidingSums sums) {
  append(samples, count);
  in_ += count;
  return emit(out, sums);
}

std::size_t Halving::finish(std::int16_t* out, SlidingSums sums) {
  append(nullptr, 2 * ahead);
  return emit(out, sums);
}

Preparation::Preparation(std::uint32_t source_rate, std::uint32_t dest_rate, unsigned channels,
                         PreparedSink& sink)
    : source_rate_(source_rate),
      dest_rate_(dest_rate),
      channels_(channels),
      sink_(sink),
      working_(supports(source_rate, dest_rate, channels)),
      sum_(weighted_sum_for_cpu()),
      sliding_sums_(sliding_sums_for_cpu()),
      halvings_(working_ ? halvings_for(source_rate, dest_rate) : 0),
      halved_(halvings_.size(), std::vector<std::int16_t>(block / 2 + 1)),
      bank_(working_ ? source_rate : 0,
            static_cast<std::uint32_t>(std::uint64_t{dest_rate} << halvings_.size())),
      mono_(block),
      out_(block) {
  if (working_ && source_rate_ != dest_rate_) {
    history_.assign(bank_.taps + block, 0);
    // The silence before sample 0 that output 0 reaches back to.
    held_ = bank_.half - 1;
    base_ = -static_cast<std::int64_t>(held_);
  }
}

template <typename Frame>
bool Preparation::push_frames(const Frame* frames, std::size_t count) {
  if (!working_) return false;
  while (count > 0) {
    const std::size_t n = std::min(count, block);
    if (channels_ == 1) {
      for (std::size_t f = 0; f < n; ++f) mono_[f] = mean_16(to_32(frames[f]), 1);
    } else {
      for (std::size_t f = 0; f < n; ++f) {
        const Frame* frame = frames + f * channels_;
        std::int64_t sum = 0;
        for (unsigned c = 0; c < channels_; ++c) sum += to_32(frame[c]);
        mono_[f] = mean_16(sum, channels_);
      }
    }
    if (!take_mono(mono_.data(), n)) return false;
    frames += n * channels_;
    count -= n;
  }
  return true;
}

// The common source, 16-bit mono or stereo, without the general mean.
template <>
bool Preparation::push_frames(const std::int16_t* frames, std::size_t count) {
  if (!working_) return false;
  if (channels_ > 2) {
    while (count > 0) {
      const std::size_t n = std::min(count, block);
      for (std::size_t f = 0; f < n; ++f) {
        std::int64_t sum = 0;
        for (unsigned c = 0; c < channels_; ++c) sum += frames[f * channels_ + c];
        mono_[f] = clamp16(floor_div(2 * sum + channels_, 2 * std::int64_t{channels_}));
      }
      if (!take_mono(mono_.data(), n)) return false;
      frames += n * channels_;
      count -= n;
    }
    return true;
  }
  if (channels_ == 1) return take_mono(frames, count);
  while (count > 0) {
    const std::size_t n = std::min(count, block);
    for (std::size_t f = 0; f < n; ++f) {
      // floor((a + b + 1) / 2): the mean rounded half up.
      mono_[f] = static_cast<std::int16_t>((frames[2 * f] + frames[2 * f + 1] + 1) >> 1);
    }
    if (!take_mono(mono_.data(), n)) return false;
    frames += 2 * n;
    count -= n;
  }
  return true;
}

bool Preparation::push(const std::uint8_t* frames, std::size_t count) {
  return push_frames(frames, count);
}
bool Preparation::push(const std::int16_t* frames, std::size_t count) {
  return push_frames(frames, count);
}
bool Preparation::push(const std::int32_t* frames, std::size_t count) {
  return push_frames(frames, count);
}
bool Preparation::push(const float* frames, std::size_t count) {
  return push_frames(frames, count);
}

bool Preparation::take_mono(const std::int16_t* samples, std::size_t count) {
  frames_in_ += count;
  if (source_rate_ == dest_rate_) {
    samples_out_ += count;
    while (count > 0) {
      const std::size_t n = std::min(count, out_.size() - out_held_);
      std::memcpy(out_.data() + out_held_, samples, n * sizeof(std::int16_t));
      out_held_ += n;
      if (out_held_ == out_.size() && !flush()) return false;
      samples += n;
      count -= n;
    }
    return true;
  }
  while (count > 0) {
    const std::size_t n = std::min(count, block);
    if (!take_halved(0, samples, n)) return false;
    samples += n;
    count -= n;
  }
  return true;
}

// Samples out of `stage` halvings, at most a block, on through the rest.
bool Preparation::take_halved(std::size_t stage, const std::int16_t* samples, std::size_t count) {
  for (; stage < halvings_.size(); ++stage) {
    count = halvings_[stage].push(samples, count, halved_[stage].data(), sliding_sums_);
    samples = halved_[stage].data();
  }
  resampled_in_ += count;
  append(samples, count);
  return resample();
}

// Appends up to a block of samples (nullptr: silence), first dropping those
// no output needs any more.
void Preparation::append(const std::int16_t* samples, std::size_t count) {
  if (held_ + count > history_.size()) {
    const std::int64_t needed =
        static_cast<std::int64_t>(next_sample_) - static_cast<std::int64_t>(bank_.half) + 1;
    const auto drop = static_cast<std::size_t>(
        std::clamp<std::int64_t>(needed - base_, 0, static_cast<std::int64_t>(held_)));
    std::memmove(history_.data(), history_.data() + drop, (held_ - drop) * sizeof(std::int16_t));
    held_ -= drop;
    base_ += static_cast<std::int64_t>(drop);
  }
  if (samples != nullptr) {
    std::memcpy(history_.data() + held_, samples, count * sizeof(std::int16_t));
  } else {
    std::fill_n(history_.data() + held_, count, std::int16_t{0});
  }
  held_ += count;
  available_ = base_ + static_cast<std::int64_t>(held_);
}

// Every output whose samples are all held, up to the source's end.
bool Preparation::resample() {
  const ResamplerBank& bank = bank_;
  const auto half = static_cast<std::int64_t>(bank.half);
  const int shift = bank.gain_bits;
  const auto ahead = static_cast<std::int64_t>(bank.ahead);
  while (static_cast<std::int64_t>(next_sample_) + ahead < available_ && before_end()) {
    const std::int16_t* x =
        history_.data() + (static_cast<std::int64_t>(next_sample_) - half + 1 - base_);
    std::int64_t value = 0;
    if (!bank.blended) {
      const std::size_t row = next_part_ * bank.taps;
      const std::int64_t sum = sum_(bank.high.data() + row, bank.low.data() + row, x, bank.taps);
      value = (sum + (std::int64_t{1} << (shift - 1))) >> shift;
    } else {
      const std::uint64_t place = std::uint64_t{next_part_} * bank.phases;
      const std::uint64_t phase = place / bank.period;
      const auto mix = static_cast<std::int64_t>(((place % bank.period) << 16) / bank.period);
      const std::size_t row = phase * bank.taps;
      const std::int64_t first = sum_(bank.high.data() + row, bank.low.data() + row, x, bank.taps);
      std::int64_t sum = first * 65536;
      if (mix != 0) {
        const std::size_t next = row + bank.taps;
        const std::int64_t other =
            sum_(bank.high.data() + next, bank.low.data() + next, x, bank.taps);
        sum += (other - first) * mix;
      }
      value = (sum + (std::int64_t{1} << (shift + 15))) >> (shift + 16);
    }
    if (!emit(clamp16(value))) return false;
    next_part_ += bank.step_part;
    next_sample_ += bank.step_whole;
    if (next_part_ >= bank.period) {
      next_part_ -= bank.period;
      ++next_sample_;
    }
  }
  return true;
}

// Whether the next output's time, i + r / L samples after the halvings,
// (i + r / L) x 2^halvings source samples, comes before the source's end.
bool Preparation::before_end() const {
  const std::size_t s = halvings_.size();
  const std::uint64_t start = next_sample_ << s;
  if (start >= frames_in_) return false;
  const std::uint64_t left = frames_in_ - start;
  if (left > (std::uint64_t{1} << s)) return true;
  return left * bank_.period > (std::uint64_t{next_part_} << s);
}

bool Preparation::emit(std::int16_t sample) {
  out_[out_held_++] = sample;
  ++samples_out_;
  return out_held_ < out_.size() || flush();
}

bool Preparation::flush() {
  const std::size_t count = out_held_;
  out_held_ = 0;
  if (count > 0 && !sink_.take(out_.data(), count)) {
    working_ = false;
    return false;
  }
  return true;
}

bool Preparation::finish() {
  if (!working_) return false;
  if (source_rate_ != dest_rate_) {
    for (std::size_t stage = 0; stage < halvings_.size(); ++stage) {
      const std::size_t count = halvings_[stage].finish(halved_[stage].data(), sliding_sums_);
      if (!take_halved(stage + 1, halved_[stage].data(), count)) return false;
    }
    // Silence past the end, as far as the last outputs reach.
    for (std::size_t left = bank_.ahead; left > 0;) {
      const std::size_t n = std::min(left, block);
      append(nullptr, n);
      if (!resample()) return false;
      left -= n;
    }
  }
  return flush();
}
