// The snapshot of a searching encoder for the threaded search: its
// survivors, and of the path memory only the nodes their ways pass through.
#include "encode/search_state.h"

#include "encode/search_encoder.h"

void SearchEncoder::export_state(SearchState& state) const {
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
    state.ways.push_back(static_cast<std::uint8_t>(__builtin_popcountll(nodes)));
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
}
