#include "encode/search_partition.h"

namespace search_partition {

// Without branches: which side a candidate falls is a coin toss.
void split_portable(Split& split) {
  std::size_t in_front = 0;
  std::size_t in_rest = 0;
  for (std::size_t i = 0; i < split.count; ++i) {
    const std::uint32_t cost = split.costs[i] - split.least;
    split.front_signals[in_front] = split.signals[i];
    split.front_step_indices[in_front] = split.step_indices[i];
    split.front[in_front] = static_cast<std::uint16_t>(i);
    split.rest[in_rest] = static_cast<std::uint16_t>(i);
    in_front += cost <= split.bound;
    in_rest += cost > split.bound && cost < split.limit;
  }
  split.in_front = in_front;
  split.in_rest = in_rest;
}

}  // namespace search_partition
