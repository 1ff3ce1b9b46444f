// The search's memory of its paths: for each of the held steps, each
// survivor's parent and code, in a ring. Codes are decided from it once the
// survivors' paths have joined far enough back.
#include <algorithm>

#include "encode/search_encoder.h"

void SearchEncoder::decide(std::size_t count, std::uint8_t* codes, bool prune) {
  const std::size_t width = settings_.edge_width;  // the stride of the ring
  // Back along the best path: the codes of the held steps, the latest last.
  std::uint8_t path[ring];
  std::size_t k = best_;
  std::size_t ancestor = 0;  // on the best path, at the last decided step
  for (std::size_t back = 0; back < held_; ++back) {
    const std::size_t at = (steps_ + ring - 1 - back) % ring;
    path[held_ - 1 - back] = code_ring_[at * width + k];
    if (back == held_ - count) ancestor = k;
    k = parent_ring_[at * width + k];
  }
  std::copy(path, path + count, codes);
  if (prune) {
    // Each survivor's state at the last decided step.
    std::uint8_t line[max_width];
    for (std::size_t i = 0; i < size_; ++i) line[i] = static_cast<std::uint8_t>(i);
    for (std::size_t back = 0; back < held_ - count; ++back) {
      const std::size_t at = (steps_ + ring - 1 - back) % ring;
      const std::uint8_t* parents = parent_ring_.data() + at * width;
      for (std::size_t i = 0; i < size_; ++i) line[i] = parents[line[i]];
    }
    std::uint8_t* const parents = parent_ring_.data() + ((steps_ + ring - 1) % ring) * width;
    std::uint8_t* const last_codes = code_ring_.data() + ((steps_ + ring - 1) % ring) * width;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < size_; ++i) {
      if (line[i] != ancestor) continue;
      if (i == best_) best_ = kept;
      signal_[kept] = signal_[i];
      step_index_[kept] = step_index_[i];
      cost_[kept] = cost_[i];
      parents[kept] = parents[i];
      last_codes[kept] = last_codes[i];
      ++kept;
    }
    size_ = kept;
  }
  held_ -= count;
}
