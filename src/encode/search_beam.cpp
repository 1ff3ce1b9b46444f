// The beam of the searching encoder, one target at a time: every state
// extended by its codes, the candidates merged by the state they reach, and
// the survivors chosen (search_select.cpp).
#include "encode/search_beam.h"

#include <algorithm>

#include "encode/search_encoder.h"
#include "encode/search_expand.h"
#include "encode/search_order.h"
#include "encode/search_partition.h"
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
  static_assert(max_candidates >= max_width * (15 + search_expand::extra_tries),
                "room for every try");
  candidates_.assign(2 * max_candidates, 0);
  c_rank_.assign(candidates, 0);
  chosen_.assign(2 * candidates, 0);
  link_.assign(candidates, 0);
  kept_.assign(width + 1, 0);
  head_.fill(0xffff);
  look_.assign(candidates, 0);
  look_signal_.assign(candidates, 0);
  look_index_.assign(candidates, 0);
  keys_.assign(std::max(candidates, 2 * search_order::max_keys + 2), 0);
  std::size_t slots = 64;
  while (slots < 8 * candidates) slots *= 2;
  slots_.assign(slots, 0);
  slot_mask_ = static_cast<std::uint32_t>(slots - 1);
  // Each survivor's tries, and room for a whole register past them.
  const std::size_t tries =
      width * (static_cast<std::size_t>(settings_.nearest) + search_expand::extra_tries) + 8;
  t_word_.assign(tries, 0);
  t_path_.assign(tries, 0);
  t_origin_.assign(tries, 0);
  c_path_.assign(max_candidates, 0);
  c_word_.assign(max_candidates, no_state);
  parent_ring_.assign(ring * width, 0);
  code_ring_.assign(ring * width, 0);
}

void SearchEncoder::expand(int target, const int* later, int count_later) {
  // The largest jump from this target to one of the next few, and its way.
  int jump = 0;
  for (int j = 0; j < std::min(count_later, settings_.edge_reach); ++j) {
    const int d = later[j] - target;
    if ((d < 0 ? -d : d) > (jump < 0 ? -jump : jump)) jump = d;
  }
  search_expand::Expansion tries{};
  tries.signals = signal_.data();
  tries.step_indices = step_index_.data();
  tries.costs = cost_.data();
  tries.parents = size_;
  tries.target = target;
  tries.nearest = settings_.nearest;
  tries.lift = settings_.lift;
  tries.jump_size = settings_.edges ? (jump < 0 ? -jump : jump) : 0;
  tries.jump_up = jump >= 0;
  tries.slot_mask = slot_mask_;
  tries.words = t_word_.data();
  tries.paths = t_path_.data();
  tries.origins = t_origin_.data();
  kernels_->expand(tries);
  // The last step's candidates are forgotten; the slots that name them then
  // name no state.
  std::uint32_t* const words = c_word_.data();
  std::fill(words, words + candidate_count_, no_state);
  // The arrays in locals: the stores of bytes could otherwise alias the
  // vectors' own pointers, which would then be read again at every store.
  std::uint16_t* const slots = slots_.data();
  std::uint64_t* const paths = c_path_.data();
  const std::uint32_t* const made_words = t_word_.data();
  const std::uint64_t* const made_paths = t_path_.data();
  const std::size_t tried = tries.count;
  std::size_t count = 0;
  for (std::size_t i = 0; i < tried; ++i) {
    // The try goes to the end of the list, unless its state was reached
    // before: then the cheaper path stays, the earlier on a tie. The table
    // holds one state a slot, the latest: one that two states share
    // (rarely, the table being large) may then be listed twice, which the
    // order of survival copes with. Each candidate's path is that of its
    // try (search_expand.h): the lesser of two is the cheaper, and the
    // earlier on a tie.
    //
    // Written without branches (whether a state was reached before is a
    // coin toss, and so is which path is cheaper), and with every store's
    // place known before the comparisons: the try is written at the end of
    // the list whether or not it is new (where the next new one overwrites
    // it: no slot names that place with this state), and the candidate it
    // may merge with is written back whether or not it changes (with the
    // lesser of its path and the try's, or of its path and the greatest).
    // Stores to a place that depends on the comparisons would hold every
    // later load back until they are done. The merge runs on every try, so
    // each operation counts: the states are compared as the tries' words,
    // with their slots above them, and set apart after.
    const std::uint32_t word = made_words[i];
    const std::uint64_t path = made_paths[i];
    std::uint16_t* const slot = slots + (word >> search_expand::state_bits);
    const std::size_t known = *slot;
    const std::uint64_t seen = words[known] == word;
    const std::uint64_t apart = seen - 1;  // all ones where the state is new
    paths[known] = std::min(paths[known], path | apart);
    paths[count] = path;
    words[count] = word;
    *slot = static_cast<std::uint16_t>(count ^ ((count ^ known) & ~apart));
    count -= apart;
  }
  // The states and the costs apart, for the split and the ranking.
  std::uint32_t* const states = c_state();
  std::uint32_t* const costs = c_cost();
  for (std::size_t c = 0; c < count; ++c) {
    states[c] = words[c] & ((1u << search_expand::state_bits) - 1);
    costs[c] = static_cast<std::uint32_t>(paths[c] >> 32);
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
  expand(target, later, count);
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
  search_partition::Split split{c_cost(),
                                c_state(),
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
    select(front, in_front + in_rest, in_front);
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
