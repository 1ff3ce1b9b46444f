#include "encode/search_encoder.h"

#include <algorithm>

std::uint64_t SearchEncoder::squared_error() const {
  return offset_ + cost_[best_];
}

std::size_t SearchEncoder::encode(const Sample* samples, std::size_t count, std::uint8_t* codes) {
  // A piece at a time, into the encoder's own room: the codes are the same
  // however the samples come.
  std::size_t written = 0;
  for (std::size_t done = 0; done < count;) {
    const std::size_t part = std::min(count - done, piece);
    for (std::size_t i = 0; i < part; ++i) targets_[i] = samples[done + i] - mid_scale;
    written += encode_targets(targets_.data(), part, codes + written);
    done += part;
  }
  return written;
}

std::size_t SearchEncoder::encode_targets(const int* targets, std::size_t count,
                                          std::uint8_t* codes) {
  std::size_t written = 0;
  const auto look = static_cast<std::size_t>(settings_.look_ahead);
  // Each target is searched once the `look` after it have come: the ones
  // waiting from the last call first, beside the first new ones, then the
  // new ones where they lie. The last `look` wait for the next call.
  const auto step_at = [&](const int* at) {
    step(at[0], at + 1, static_cast<int>(look));
    if (held_ == delay + batch) {
      decide(batch, codes + written, true);
      written += batch;
    }
  };
  const std::size_t waited = waiting_count_;
  const std::size_t first = std::min(count, look);
  std::array<int, 2 * max_look_ahead + 1> joined{};
  std::copy(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(waited),
            joined.begin());
  std::copy(targets, targets + first, joined.begin() + static_cast<std::ptrdiff_t>(waited));
  std::size_t stepped = 0;
  for (; stepped < waited && stepped + look < waited + first; ++stepped) {
    step_at(joined.data() + stepped);
  }
  if (count > look) {
    for (std::size_t i = 0; i + look < count; ++i) step_at(targets + i);
    std::copy(targets + (count - look), targets + count, waiting_.begin());
    waiting_count_ = look;
  } else {
    waiting_count_ = waited + count - stepped;
    std::copy(joined.begin() + static_cast<std::ptrdiff_t>(stepped),
              joined.begin() + static_cast<std::ptrdiff_t>(waited + count), waiting_.begin());
  }
  return written;
}

std::size_t SearchEncoder::encode_packed(const Sample* samples, std::size_t count,
                                         CodePacker& packer, std::uint8_t* out) {
  std::size_t written = 0;
  for (std::size_t done = 0; done < count;) {
    const std::size_t part = std::min(count - done, piece);
    written +=
        packer.pack(codes_.data(), encode(samples + done, part, codes_.data()), out + written);
    done += part;
  }
  return written;
}

std::size_t SearchEncoder::finish_packed(CodePacker& packer, std::uint8_t* out) {
  return packer.pack(codes_.data(), finish(codes_.data()), out);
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
