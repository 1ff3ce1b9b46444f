/*
 * Finds the least cost, then in a second pass lists the candidates near it by number, in two
 * lists.
 */
#include "encode/search_partition.h"

#include <algorithm>

namespace search_partition {

// Without branches: which side a candidate falls is a coin toss.
void split_portable(Split& split) {
  std::uint32_t least = UINT32_MAX;
  for (std::size_t i = 0; i < split.count; ++i) least = std::min(least, split.costs[i]);
  split.least = least;
  std::size_t in_front = 0;
  std::size_t in_rest = 0;
  for (std::size_t i = 0; i < split.count; ++i) {
    const std::uint32_t cost = split.costs[i] - least;
    // Stored for every candidate, but kept only if the count below advances; otherwise the next
    // one overwrites it.
    split.front_signals[in_front] = static_cast<std::int32_t>(split.states[i] & 4095) - 2048;
    split.front_step_indices[in_front] = static_cast<std::int32_t>(split.states[i] >> 12);
    split.front[in_front] = static_cast<std::uint16_t>(i);
    split.rest[in_rest] = static_cast<std::uint16_t>(i);
    // With bound 10 and limit 30, a cost of 10 goes in front, 29 to the rest, 30 to neither.
    in_front += cost <= split.bound;
    in_rest += cost > split.bound && cost < split.limit;
  }
  split.in_front = in_front;
  split.in_rest = in_rest;
}

}  // namespace search_partition
