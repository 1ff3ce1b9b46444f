// The snapshot of a searching encoder for the threaded search: its
// survivors, and of the path memory only the nodes their ways pass through;
// and an encoder made again from one, for the page, whose workers hand a
// search on from one to another.
#include "encode/search_state.h"

#include <algorithm>

#include "encode/search_encoder.h"

bool SearchEncoder::export_state(SearchState& state, std::size_t room) const {
  const std::size_t width = settings_.edge_width;  // the stride of the ring
  state.survivors.resize(3 * size_);
  for (std::size_t i = 0; i < size_; ++i) {
    state.survivors[3 * i] = signal_[i];
    state.survivors[3 * i + 1] = step_index_[i];
    state.survivors[3 * i + 2] = static_cast<std::int32_t>(cost_[i]);
  }
  // What decide() reads: the nodes on the survivors' ways back, step by
  // step, each with its parent and code. The ways soon join, so few.
  state.ways.clear();
  std::uint64_t nodes = size_ == max_width ? ~std::uint64_t{0} : (std::uint64_t{1} << size_) - 1;
  for (std::size_t back = 0; back < held_; ++back) {
    const std::size_t at = (steps_ + ring - 1 - back) % ring;
    std::uint64_t parents = 0;
    const auto count = static_cast<std::size_t>(__builtin_popcountll(nodes));
    if (state.ways.size() + 1 + 3 * count > room) return false;
    state.ways.push_back(static_cast<std::uint8_t>(count));
    for (std::uint64_t left = nodes; left != 0; left &= left - 1) {
      const auto k = static_cast<std::size_t>(__builtin_ctzll(left));
      const std::uint8_t parent = parent_ring_[at * width + k];
      state.ways.push_back(static_cast<std::uint8_t>(k));
      state.ways.push_back(parent);
      state.ways.push_back(code_ring_[at * width + k]);
      parents |= std::uint64_t{1} << parent;
    }
    nodes = parents;
  }
  state.waiting.assign(waiting_.begin(),
                       waiting_.begin() + static_cast<std::ptrdiff_t>(waiting_count_));
  state.best = best_;
  state.held = held_;
  state.last_rank = last_rank_;
  state.widen = widen_;
  state.shift = shift_;
  return true;
}

bool SearchEncoder::import_state(const SearchState& state) {
  const std::size_t width = settings_.edge_width;
  const std::size_t size = state.survivors.size() / 3;
  if (state.survivors.size() % 3 != 0 || size == 0 || size > width || state.best >= size ||
      state.held > delay + batch ||
      state.waiting.size() > static_cast<std::size_t>(max_look_ahead)) {
    return false;
  }
  for (std::size_t i = 0; i < size; ++i) {
    const std::int32_t signal = state.survivors[3 * i];
    const std::int32_t index = state.survivors[3 * i + 1];
    if (signal < min_signal || signal > max_signal || index < 0 || index >= step_count ||
        state.survivors[3 * i + 2] < 0) {
      return false;
    }
  }
  // The ways back into rows 0 .. held - 1 of the rings, the latest last:
  // each step's nodes must name survivors of the step before.
  std::fill(parent_ring_.begin(), parent_ring_.end(), 0);
  std::fill(code_ring_.begin(), code_ring_.end(), 0);
  std::uint64_t nodes = size == max_width ? ~std::uint64_t{0} : (std::uint64_t{1} << size) - 1;
  std::size_t at = 0;
  for (std::size_t back = 0; back < state.held; ++back) {
    const std::size_t row = state.held - 1 - back;
    if (at >= state.ways.size()) return false;
    const std::size_t count = state.ways[at++];
    if (count != static_cast<std::size_t>(__builtin_popcountll(nodes)) ||
        state.ways.size() - at < 3 * count) {
      return false;
    }
    std::uint64_t parents = 0;
    for (std::size_t n = 0; n < count; ++n, at += 3) {
      const std::size_t k = state.ways[at];
      const std::uint8_t parent = state.ways[at + 1];
      if (k >= width || (nodes >> k & 1) == 0 || parent >= width || state.ways[at + 2] > 15) {
        return false;
      }
      parent_ring_[row * width + k] = parent;
      code_ring_[row * width + k] = state.ways[at + 2];
      parents |= std::uint64_t{1} << parent;
    }
    nodes = parents;
  }
  if (at != state.ways.size()) return false;
  size_ = size;
  for (std::size_t i = 0; i < size; ++i) {
    signal_[i] = state.survivors[3 * i];
    step_index_[i] = state.survivors[3 * i + 1];
    cost_[i] = static_cast<std::uint32_t>(state.survivors[3 * i + 2]);
  }
  std::copy(state.waiting.begin(), state.waiting.end(), waiting_.begin());
  waiting_count_ = state.waiting.size();
  best_ = state.best;
  held_ = state.held;
  steps_ = state.held % ring;
  last_rank_ = state.last_rank;
  widen_ = state.widen;
  shift_ = state.shift;
  offset_ = 0;
  return true;
}
