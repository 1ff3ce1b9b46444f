#include "encode/search_encoder.h"

#include <algorithm>

std::uint64_t SearchEncoder::squared_error() const {
  return offset_ + cost_[best_];
}

std::size_t SearchEncoder::encode(const Sample* samples, std::size_t count, std::uint8_t* codes) {
  std::size_t written = 0;
  const auto look = static_cast<std::size_t>(settings_.look_ahead);
  for (std::size_t i = 0; i < count; ++i) {
    waiting_[waiting_count_++] = samples[i] - mid_scale;
    if (waiting_count_ <= look) continue;
    step(waiting_[0], waiting_.data() + 1, static_cast<int>(look));
    std::copy(waiting_.begin() + 1, waiting_.begin() + static_cast<std::ptrdiff_t>(waiting_count_),
              waiting_.begin());
    --waiting_count_;
    if (held_ == delay + batch) {
      decide(batch, codes + written, true);
      written += batch;
    }
  }
  return written;
}

std::size_t SearchEncoder::finish(std::uint8_t* codes) {
  std::size_t written = 0;
  // The last targets look ahead only as far as the stream goes.
  for (std::size_t i = 0; i < waiting_count_; ++i) {
    step(waiting_[i], waiting_.data() + i + 1, static_cast<int>(waiting_count_ - 1 - i));
    if (held_ == delay + batch) {
      decide(batch, codes + written, true);
      written += batch;
    }
  }
  waiting_count_ = 0;
  const std::size_t rest = held_;
  decide(rest, codes + written, false);
  written += rest;
  // The stream may go on from the best state alone.
  signal_[0] = signal_[best_];
  step_index_[0] = step_index_[best_];
  offset_ += cost_[best_];
  cost_[0] = 0;
  best_ = 0;
  size_ = 1;
  return written;
}
