#include "encode/search_expand.h"

#include <algorithm>

#include "encode/cpu_dispatch.h"
#include "encode/search_tables.h"
#include "format/adpcm.h"

namespace search_expand {

// Which codes to try is chosen on the moves alone, before clamping.
void tries_portable(Expansion& x) {
  // The fields in locals: the stores could otherwise alias them.
  const int nearest = x.nearest;
  const int target = x.target;
  const bool lifts = x.lift;
  const int jump_size = x.jump_size;
  const bool jump_up = x.jump_up;
  const std::uint32_t slot_mask = x.slot_mask;
  std::uint32_t* const words = x.words;
  std::uint64_t* const paths = x.paths;
  std::uint32_t* const origins = x.origins;
  std::size_t count = 0;
  for (std::size_t parent = 0; parent < x.parents; ++parent) {
    const int node_signal = x.signals[parent];
    const std::uint32_t node_cost = x.costs[parent];
    const auto node_index = static_cast<std::size_t>(x.step_indices[parent]);
    const search_model::Row& row = search_model::table[node_index];
    const auto difference = static_cast<std::int16_t>(target - node_signal);
    const auto offset = [&](int k) { return row.offset[static_cast<std::size_t>(k)]; };
    int first = 0;
    if (nearest == 2 || nearest == 3) {
      const std::int16_t* const sums =
          (nearest == 2 ? search_model::windows_of_2 : search_model::windows_of_3).sum[node_index];
      first = count_below(sums, static_cast<std::int16_t>(2 * difference));
    } else {
      // The moves rise with the rank: count those below the target's
      // difference; the window starts as low as it could and moves up
      // while the rank above it is nearer than its lowest.
      int below = 0;
      for (int k = 0; k < 16; ++k) below += offset(k) < difference;
      first = std::max(below - nearest, 0);
      for (int i = 0; i < nearest; ++i) {
        first += difference - offset(first) > offset(first + nearest) - difference;
      }
    }
    // And the largest move towards the target: it lifts the step index by
    // 8, which the nearest codes rarely do, so a path that soon needs
    // larger steps gets them sooner. When it is among the nearest, the
    // nearest is tried twice, which changes nothing.
    const int largest = difference >= 0 ? 15 : 0;
    const bool apart = largest < first || largest >= first + nearest;
    // And the smallest move towards the target that lifts the step index
    // (magnitude 4, by 2).
    const int lift = difference >= 0 ? 12 : 3;
    const bool lift_apart = lift < first || lift >= first + nearest;
    // Each code once: those among the nearest are not listed again.
    int ranks[24];
    int tried = 0;
    for (; tried < nearest; ++tried) ranks[tried] = first + tried;
    ranks[tried] = largest;
    tried += apart;
    ranks[tried] = lift;
    tried += lifts && lift_apart && lift != largest;
    // Before a jump farther than the largest move, the best paths place the
    // signal a little off the target, so that a large move then lands on
    // the far side, or lift the step index by 4 or 6 towards the jump:
    // there the neighbours of the nearest and those codes are tried too.
    if (jump_size > 2 * step_table[node_index]) {
      ranks[tried] = first - 1;
      tried += first > 0;
      ranks[tried] = first + nearest;
      tried += first + nearest < 16;
      ranks[tried++] = jump_up ? 13 : 2;
      ranks[tried++] = jump_up ? 14 : 1;
    }
    for (int i = 0; i < tried; ++i) {
      const int k = ranks[i];
      const int signal = clamp_signal(node_signal + offset(k));
      const int error = target - signal;
      const auto next_index =
          static_cast<std::uint32_t>(row.next_index[static_cast<std::size_t>(k)]);
      const std::uint32_t state =
          next_index << 12 | static_cast<std::uint32_t>(signal - min_signal);
      words[count] = word_of(state, slot_of(state, slot_mask));
      paths[count] = path_of(node_cost + static_cast<std::uint32_t>(error * error), count);
      origins[count] = origin_of(static_cast<std::uint32_t>(parent),
                                 search_model::code_of_rank[static_cast<std::size_t>(k)]);
      ++count;
    }
  }
  x.count = count;
}

}  // namespace search_expand
