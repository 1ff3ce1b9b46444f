// Which candidates of a step survive: ranked by their cost and the
// look-ahead, taken in the order of survival while their step index has room.
#include <algorithm>

#include "encode/search_beam.h"
#include "encode/search_encoder.h"
#include "encode/search_order.h"
#include "encode/search_tuning.h"

using search_beam::key_of;
using search_beam::padded;
using search_beam::signal_of;
using search_beam::step_index_of;

void SearchEncoder::rank(const std::uint16_t* list, std::size_t n, bool gather, const int* later,
                         int count) {
  std::uint32_t* const ranks = c_rank_.data();
  std::uint32_t* const look = look_.data();
  if (count > 0) {
    // The listed states side by side, padded to whole registers.
    std::int32_t* const signals = look_signal_.data();
    std::int32_t* const indices = look_index_.data();
    for (std::size_t i = 0; gather && i < n; ++i) {
      signals[i] = signal_of(c_state()[list[i]]);
      indices[i] = step_index_of(c_state()[list[i]]);
    }
    for (std::size_t i = n; i < padded(n); ++i) signals[i] = indices[i] = 0;
    kernels_->look_ahead(signals, indices, padded(n), later, count, settings_.look_lift, look,
                         edge_ && settings_.look_climb);
  } else {
    std::fill(look, look + n, 0);
  }
  // Costs relative to the least, below 2^30 for those kept; the look-ahead
  // of `count` targets is below 2^27.
  const std::uint32_t least = least_cost_;
  for (std::size_t i = 0; i < n; ++i) {
    ranks[list[i]] = (c_cost()[list[i]] - least) + (look[i] >> weight_shift_);
  }
}

bool SearchEncoder::select(const std::uint16_t* list, std::size_t open, std::size_t sorted) {
  const std::size_t width = wide_ ? settings_.edge_width : settings_.width;
  const std::size_t per_index = settings_.per_index;
  const std::uint32_t least = least_cost_;
  const std::uint32_t* const ranks = c_rank_.data();
  std::uint16_t* const link = link_.data();
  std::uint64_t* const keys = keys_.data();
  const std::uint32_t* const c_states = c_state();
  // Each key is unique: the rank, then the state, then the candidate.
  const auto key = [&](std::size_t c) {
    return key_of(ranks[c], c_states[c]) << candidate_bits | c;
  };
  constexpr std::uint64_t candidate_mask = (std::uint64_t{1} << candidate_bits) - 1;
  std::size_t next = 0;
  // Whole registers, which clear in a few stores rather than a string
  // operation, whose start costs more than the rest of a short select.
  alignas(16) std::uint8_t taken[64] = {};
  static_assert(step_count <= 64, "a count for each step index");
  // The candidates taken, in order; a candidate not taken is written past
  // the last, which is in the beam's room while it is not full. Without
  // branches: whether a step index is full is a coin toss.
  std::uint16_t* const kept = kept_.data();
  const auto take = [&](std::size_t c, std::size_t index) {
    const bool room = taken[index] < per_index;
    taken[index] = static_cast<std::uint8_t>(taken[index] + room);
    kept[next] = static_cast<std::uint16_t>(c);
    next += room;
  };
  std::uint32_t low = UINT32_MAX;
  std::uint32_t last_rank = 0;
  // The rank and the step index from the key itself: loads that would
  // wait for the key's load are left out.
  constexpr int rank_at = search_beam::state_bits + candidate_bits;
  const auto take_key = [&](std::uint64_t k) {
    last_rank = static_cast<std::uint32_t>(k >> rank_at);
    take(k & candidate_mask, k >> (candidate_bits + 12) & 63);
  };
  constexpr std::size_t most = search_order::max_keys;
  // Where the last call sorted the first `sorted` of these, only the others
  // are sorted, apart, and the two lists merged as they are taken.
  std::uint64_t* const others = keys + most + 1;
  if (kernels_->sort_keys != nullptr && sorted > 0 && sorted <= most && open - sorted <= most) {
    const std::size_t more = open - sorted;
    for (std::size_t i = 0; i < more; ++i) others[i] = key(list[sorted + i]);
    kernels_->sort_keys(others, more);
    keys[sorted] = others[more] = UINT64_MAX;
    low = static_cast<std::uint32_t>(std::min(keys[0], others[0]) >> rank_at);
    last_rank = low;
    // Without branches: which list the next key comes from is a coin toss.
    std::size_t i = 0;
    std::size_t j = 0;
    while (i + j < open && next < width) {
      const std::uint64_t a = keys[i];
      const std::uint64_t b = others[j];
      take_key(std::min(a, b));
      i += a < b;
      j += b < a;
    }
  } else if (kernels_->sort_keys != nullptr && open <= most) {
    // The keys sorted in registers, without a branch.
    for (std::size_t i = 0; i < open; ++i) keys[i] = key(list[i]);
    kernels_->sort_keys(keys, open);
    low = static_cast<std::uint32_t>(keys[0] >> rank_at);
    last_rank = low;
    for (std::size_t i = 0; i < open && next < width; ++i) take_key(keys[i]);
  } else {
    for (std::size_t i = 0; i < open; ++i) low = std::min(low, ranks[list[i]]);
    // The survivors are the candidates in the order of their keys, each taken
    // while fewer than `per_index` of its step index are, until `width` are.
    // That order comes from 256 ranges of rank and one for the ranks past
    // them, each a list of its candidates, sorted by key when it holds more
    // than one. The ranges are as wide as the last step's survivors suggest
    // (twice the distance of its last survivor to the least rank): they
    // follow the samples alone, and any width gives the same order.
    const std::uint32_t shift = shift_;
    // Every range is empty between calls: emptied at the end of each, long
    // before the next reads it.
    std::uint16_t* const head = head_.data();
    for (std::size_t i = 0; i < open; ++i) {
      const std::size_t c = list[i];
      const std::uint32_t r = ranks[c];
      // Without branches: the range of each candidate is a coin toss.
      const std::uint32_t b = std::min<std::uint32_t>((r - low) >> shift, 256);
      link[c] = head[b];
      head[b] = static_cast<std::uint16_t>(c);
    }
    // The ranges that hold a candidate, from their heads, 16 at a time: fewer
    // operations than marking each candidate's.
    std::uint64_t filled[5] = {};
    for (std::size_t block = 0; block < 17; ++block) {
      filled[block / 4] |= filled_bits(head + 16 * block) << (16 * (block % 4));
    }
    last_rank = low;
    for (std::size_t word = 0; word < 5 && next < width; ++word) {
      for (std::uint64_t bits = filled[word]; bits != 0 && next < width; bits &= bits - 1) {
        const std::size_t b = word * 64 + static_cast<std::size_t>(__builtin_ctzll(bits));
        std::size_t c = head[b];
        if (link[c] == 0xffff) {
          last_rank = ranks[c];
          take(c, step_index_of(c_states[c]));
          continue;
        }
        // A range of several: in the order of their keys (few, mostly). Each
        // is inserted without branches while they are few: with the keys
        // apart, the key at j after inserting k is the greater of the one
        // before and the lesser of the one there and k. Where it is a coin
        // toss, a branch per key would cost more than the few extra steps.
        std::size_t n = 0;
        for (; c != 0xffff; c = link[c], ++n) {
          const std::uint64_t k = key(c);
          if (n < 8) {
            std::uint64_t before = 0;
            for (std::size_t j = 0; j < n; ++j) {
              const std::uint64_t here = keys[j];
              keys[j] = std::max(before, std::min(here, k));
              before = here;
            }
            keys[n] = std::max(before, k);
            continue;
          }
          std::size_t j = n;
          for (; j > 0 && keys[j - 1] > k; --j) keys[j] = keys[j - 1];
          keys[j] = k;
        }
        for (std::size_t i = 0; i < n && next < width; ++i) {
          const std::size_t one = keys[i] & candidate_mask;
          last_rank = ranks[one];
          take(one, step_index_of(c_states[one]));
        }
      }
    }
    for (std::size_t block = 0; block < 17; ++block) empty_heads(head + 16 * block);
  }
  // The new survivors overwrite the old, which the candidates no longer need.
  std::uint32_t best_cost = UINT32_MAX;
  std::uint32_t best_state = UINT32_MAX;
  std::uint8_t* const parents = parent_ring_.data() + steps_ * settings_.edge_width;
  std::uint8_t* const codes = code_ring_.data() + steps_ * settings_.edge_width;
  std::size_t best = 0;
  // The arrays in locals: the stores of bytes could otherwise alias the
  // vectors' own pointers, which would then be read again at every store.
  const std::uint32_t* const c_costs = c_cost();
  const std::uint64_t* const paths = c_path_.data();
  const std::uint32_t* const origins = t_origin_.data();
  std::int32_t* const signals = signal_.data();
  std::int32_t* const indices = step_index_.data();
  std::uint32_t* const costs = cost_.data();
  for (std::size_t i = 0; i < next; ++i) {
    const std::size_t c = kept[i];
    const std::uint32_t state = c_states[c];
    const std::uint32_t cost = c_costs[c] - least;
    const bool better = (cost < best_cost) | ((cost == best_cost) & (state < best_state));
    best_cost = better ? cost : best_cost;
    best_state = better ? state : best_state;
    best = better ? i : best;
    const std::uint32_t origin = origins[static_cast<std::uint32_t>(paths[c])];
    signals[i] = signal_of(state);
    indices[i] = step_index_of(state);
    costs[i] = cost;
    parents[i] = static_cast<std::uint8_t>(origin & 63);
    codes[i] = static_cast<std::uint8_t>(origin >> 6);
  }
  best_ = best;
  shift_ = 0;
  while ((std::uint64_t{last_rank - low} * 2) >> shift_ > 255) ++shift_;
  size_ = next;
  last_rank_ = last_rank;
  return next == width;
}
