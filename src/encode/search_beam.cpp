// The beam of the searching encoder, one target at a time: every state
// extended by its codes, the candidates merged by the state they reach, and
// the survivors chosen (search_select.cpp).
#include "encode/search_beam.h"

#include <algorithm>

#include "encode/search_encoder.h"
#include "encode/search_partition.h"
#include "encode/search_tables.h"
#include "encode/search_tuning.h"

using search_beam::cost_limit;
using search_beam::no_state;
using search_beam::padded;
using search_beam::state_of;

SearchEncoder::SearchEncoder(const SearchTuning& settings, EncodePath path)
    : settings_(settings), kernels_(&kernels_for(path)) {
  settings_.width = std::clamp<std::size_t>(settings_.width, 1, max_width);
  settings_.edge_width = std::clamp<std::size_t>(settings_.edge_width, settings_.width, max_width);
  settings_.nearest = std::clamp(settings_.nearest, 1, 15);
  settings_.per_index = std::clamp<std::size_t>(settings_.per_index, 1, max_width);
  settings_.look_ahead = std::clamp(settings_.look_ahead, 0, max_look_ahead);
  settings_.edge_reach = std::clamp(settings_.edge_reach, 1, max_look_ahead);
  settings_.weight_shift = std::clamp(settings_.weight_shift, 0, 8);
  weight_shift_ = static_cast<std::uint32_t>(settings_.weight_shift);
  // The survivors and the held steps have room for the wider beam.
  const std::size_t width = settings_.edge_width;
  signal_.assign(width, 0);
  step_index_.assign(width, 0);
  cost_.assign(width, 0);
  const std::size_t candidates = padded(width * static_cast<std::size_t>(settings_.nearest + 6));
  c_cost_.assign(candidates, 0);
  c_rank_.assign(candidates, 0);
  c_origin_.assign(candidates, 0);
  c_state_.assign(candidates, no_state);
  chosen_.assign(2 * candidates, 0);
  link_.assign(candidates, 0);
  head_.fill(0xffff);
  look_.assign(candidates, 0);
  look_signal_.assign(candidates, 0);
  look_index_.assign(candidates, 0);
  keys_.assign(candidates, 0);
  std::size_t slots = 64;
  while (slots < 8 * candidates) slots *= 2;
  slots_.assign(slots, 0);
  slot_mask_ = static_cast<std::uint32_t>(slots - 1);
  parent_ring_.assign(ring * width, 0);
  code_ring_.assign(ring * width, 0);
}

template <int fixed_nearest>
void SearchEncoder::expand(int target, const int* later, int count_later) {
  // The last step's candidates are forgotten; the slots that name them then
  // name no state.
  std::uint32_t* const states = c_state_.data();
  std::fill(states, states + candidate_count_, no_state);
  // The usual count is fixed at compile time, so that the loops unroll.
  const int nearest = fixed_nearest > 0 ? fixed_nearest : settings_.nearest;
  const int lifts = settings_.lift ? 1 : 0;
  // The largest jump from this target to one of the next few, and its way.
  int jump = 0;
  for (int j = 0; j < std::min(count_later, settings_.edge_reach); ++j) {
    const int d = later[j] - target;
    if ((d < 0 ? -d : d) > (jump < 0 ? -jump : jump)) jump = d;
  }
  const int jump_size = settings_.edges ? (jump < 0 ? -jump : jump) : 0;
  const int jump_up = jump >= 0 ? 1 : 0;
  std::size_t count = 0;
  // The arrays in locals: the stores of bytes could otherwise alias the
  // vectors' own pointers, which would then be read again at every store.
  std::uint16_t* const slots = slots_.data();
  const std::uint32_t slot_mask = slot_mask_;
  std::uint32_t* const costs = c_cost_.data();
  std::uint16_t* const origins = c_origin_.data();
  const std::size_t size = size_;
  for (std::size_t parent = 0; parent < size; ++parent) {
    const int node_signal = signal_[parent];
    const std::uint32_t node_cost = cost_[parent];
    const auto node_index = static_cast<std::size_t>(step_index_[parent]);
    const search_model::Row& row = search_model::table[node_index];
    // Which codes to try is chosen on the moves alone, before clamping.
    const auto difference = static_cast<std::int16_t>(target - node_signal);
    const auto offset = [&](int k) { return row.offset[static_cast<std::size_t>(k)]; };
    int first = 0;
    if (fixed_nearest == 2 || fixed_nearest == 3) {
      const std::int16_t* const sums =
          (fixed_nearest == 2 ? search_model::windows_of_2 : search_model::windows_of_3)
              .sum[node_index];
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
      const std::uint32_t cost = node_cost + static_cast<std::uint32_t>(error * error);
      const int next_index = row.next_index[static_cast<std::size_t>(k)];
      const std::uint32_t state = state_of(signal, next_index);
      // The candidate goes to the end of the list, unless its state was
      // reached before: then the cheaper path stays, the earlier on a tie.
      // The table holds one state a slot, the latest: one that two states
      // share (rarely, the table being large) may then be listed twice,
      // which the order of survival copes with. Written without branches:
      // whether a state was reached before is a coin toss.
      std::uint16_t& slot = slots[(state * 0x9E3779B1u) >> 16 & slot_mask];
      const std::size_t known = slot;
      const bool seen = states[known] == state;
      const std::size_t at = seen ? known : count;
      const std::uint32_t old_cost = costs[at];
      const bool better = !seen || cost < old_cost;
      const auto code = search_model::code_of_rank[static_cast<std::size_t>(k)];
      costs[at] = better ? cost : old_cost;
      const auto origin = static_cast<std::uint16_t>(parent | code << 8);
      origins[at] = better ? origin : origins[at];
      states[at] = state;
      slot = static_cast<std::uint16_t>(at);
      count += !seen;
    }
  }
  candidate_count_ = count;
}

void SearchEncoder::step(int target, const int* later, int count) {
  // Before a jump of the targets that the best state's largest move falls
  // short of, the best paths often leave the others' way for a few codes:
  // they climb to a larger step, paying for it before the jump. There the
  // look-ahead climbs too. Where the jump also stands out, half as large
  // again as any other difference ahead, as at the edge of a tone after a
  // steady stretch, the beam widens to keep such paths alive over the three
  // codes before the jump (one more gains little: the last ones matter
  // most). On loud noise, where every difference is that large, a wider
  // beam gains little and would cost much time (bench/README.md).
  {
    int widest = 0;
    int second = 0;
    int at = 0;
    for (int j = 0, from = target; j < count; from = later[j], ++j) {
      const int d = later[j] - from;
      const int size = d < 0 ? -d : d;
      second = std::max(second, std::min(size, widest));
      at = size > widest ? j : at;
      widest = std::max(widest, size);
    }
    edge_ = widest > 2 * step_table[static_cast<std::size_t>(step_index_[best_])];
    wide_ = edge_ && 2 * widest >= 3 * second && at < 3;
  }
  if (settings_.nearest == 3) {
    expand<3>(target, later, count);
  } else if (settings_.nearest == 2) {
    expand<2>(target, later, count);
  } else {
    expand<0>(target, later, count);
  }
  // A candidate survives only if its rank is at most the last survivor's,
  // and its rank is at least its cost: those that cost more than the last
  // survivor's rank need no look-ahead. Where the last step's survivors
  // ended suggests a bound, wider after a step where it fell short. The
  // candidates within it are ranked and sorted out first; when they fill
  // the beam below the bound, the others could not have entered it,
  // otherwise all are.
  const std::uint64_t wide = last_rank_ + (std::uint64_t{last_rank_} * widen_ >> 3) + 128;
  const auto bound = static_cast<std::uint32_t>(std::min<std::uint64_t>(wide, cost_limit - 1));
  // The rest's list starts past the room the front's may fill.
  search_partition::Split split{c_cost_.data(),
                                c_state_.data(),
                                candidate_count_,
                                0,
                                bound,
                                cost_limit,
                                look_signal_.data(),
                                look_index_.data(),
                                chosen_.data(),
                                chosen_.data() + padded(candidate_count_),
                                0,
                                0};
  kernels_->split(split);
  std::uint16_t* const front = split.front;
  std::uint16_t* const rest = split.rest;
  const std::size_t in_front = split.in_front;
  const std::size_t in_rest = split.in_rest;
  const std::uint32_t least = split.least;
  least_cost_ = least;
  rank(front, in_front, false, later, count);
  const bool short_of_beam = !select(front, in_front) || last_rank_ > bound;
  if (short_of_beam && in_rest > 0) {
    rank(rest, in_rest, true, later, count);
    std::copy(rest, rest + in_rest, front + in_front);
    select(front, in_front + in_rest);
  }
  // The bound comes down to an eighth above the last rank: within a wider
  // bound, many candidates cost more than the last survivor's rank, and
  // their look-ahead is wasted; the closer bound falls short a little more
  // often, which costs less on the whole (bench/README.md). Which
  // candidates survive does not depend on it.
  widen_ = short_of_beam ? std::min<std::uint32_t>(2 * widen_, 64)
                         : std::max<std::uint32_t>(widen_ - 1, 1);
  offset_ += least;
  // Costs relative to the least survivor's.
  const std::uint32_t best = cost_[best_];
  for (std::size_t i = 0; i < size_; ++i) cost_[i] -= best;
  offset_ += best;
  steps_ = (steps_ + 1) % ring;
  ++held_;
}
