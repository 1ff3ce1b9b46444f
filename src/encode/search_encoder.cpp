#include "encode/search_encoder.h"

#include <algorithm>

#include "encode/search_look_ahead.h"

namespace {

constexpr int state_bits = 18;  // 6 bits of step index, 12 of signal
// A slot of the table of states holds the stamp of its step, the state and
// the candidate in 32 bits: a candidate is one of at most 64 states' 16
// codes, so 10 bits, which leave 4 to the stamp. The table, cleared every 15
// steps, then takes half the room of a wider stamp, and stays in the first
// cache more often.
constexpr int position_bits = 10;
constexpr std::uint32_t last_stamp = (1u << (32 - state_bits - position_bits)) - 1;
// A candidate this far behind the least cost is dropped: it keeps every
// cost, plus one error and a weighted look-ahead, within 32 bits.
constexpr std::uint32_t cost_limit = 1u << 30;

constexpr std::uint32_t state_of(int signal, int step_index) {
  return static_cast<std::uint32_t>(step_index) << 12 |
         static_cast<std::uint32_t>(signal - min_signal);
}

// The order of survival: the lower rank first, and between equal ranks the
// lower state, so that no two candidates compare equal and the survivors do
// not depend on the order in which they were found.
constexpr std::uint64_t key_of(std::uint32_t rank, std::uint32_t state) {
  return std::uint64_t{rank} << state_bits | state;
}

// For the usual counts of nearest codes n, the sums off[k] + off[k + n]
// of each row: the n nearest ranks to a difference d are consecutive, and
// the window starting at k + 1 is nearer than the one at k exactly when
// d - off[k] > off[k + n] - d, that is when the sum is below 2d. The sums
// rise with k, so the window starts at the number of sums below 2d. The
// entries past the last window are above any 2d.
struct Windows {
  alignas(32) std::int16_t sum[step_count][16];
};

constexpr Windows make_windows(int n) {
  Windows w{};
  for (int index = 0; index < step_count; ++index) {
    const search_model::Row& row = search_model::table[static_cast<std::size_t>(index)];
    for (std::size_t k = 0; k < 16; ++k) {
      const std::size_t other = k + static_cast<std::size_t>(n);
      w.sum[index][k] = other < 16 ? static_cast<std::int16_t>(row.offset[k] + row.offset[other])
                                   : std::int16_t{32767};
    }
  }
  return w;
}

constexpr Windows windows_of_2 = make_windows(2);
constexpr Windows windows_of_3 = make_windows(3);

std::size_t padded(std::size_t count) {
  const std::size_t per_register = search_look_ahead::per_register;
  return (count + per_register - 1) / per_register * per_register;
}

}  // namespace

namespace search_look_ahead {

// The continuation of one state over `count` targets: each code the nearest
// of the eight moves in the target's direction (the lower magnitude on a
// tie), chosen before clamping; with `lift`, the cheaper of that and the
// continuation whose first code is the smallest lifting move (magnitude 4). With s the step, the
// moves are s/8 plus s, s/2 and s/4 by the magnitude's bits, increasing in the magnitude, so the
// nearest is the number of midpoints between neighbours that |d| passes.
void costs_portable(const std::int32_t* signals, const std::int32_t* step_indices,
                    std::size_t states, const int* targets, int count, bool lift,
                    std::uint32_t* costs, bool climb) {
  // The continuations: the nearest codes alone, magnitude 4 first, and two
  // of magnitude 7 first.
  int firsts[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};
  int ways = 1;
  if (lift) firsts[ways++][0] = 4;
  if (climb) firsts[ways][0] = firsts[ways][1] = 7, ++ways;
  for (std::size_t lane = 0; lane < states; ++lane) {
    std::uint32_t least = UINT32_MAX;
    for (int way = 0; way < ways; ++way) {
      int signal = signals[lane];
      int index = step_indices[lane];
      std::uint32_t sum = 0;
      for (int j = 0; j < count; ++j) {
        const int x = targets[j];
        const int s = step_table[static_cast<std::size_t>(index)];
        const int e = s >> 3;
        const int q = s >> 2;
        const int h = s >> 1;
        const int d = x - signal;
        const int a2 = 2 * (d < 0 ? -d : d);
        const int nearest = (a2 > 2 * e + q) + (a2 > 2 * e + q + h) + (a2 > 2 * e + 2 * h + q) +
                            (a2 > 2 * e + h + q + s) + (a2 > 2 * e + 2 * s + q) +
                            (a2 > 2 * e + 2 * s + q + h) + (a2 > 2 * e + 2 * s + 2 * h + q);
        const int m = j < 2 && firsts[way][j] >= 0 ? firsts[way][j] : nearest;
        const int move = step_move(s, m);
        signal = clamp_signal(d < 0 ? signal - move : signal + move);
        const int error = x - signal;
        sum += static_cast<std::uint32_t>(error * error);
        index = next_step_index(index, m);
      }
      least = std::min(least, sum);
    }
    costs[lane] = least;
  }
}

}  // namespace search_look_ahead

SearchEncoder::SearchEncoder(const SearchSettings& settings)
    : settings_(settings), kernels_(&kernels_for(settings.path)) {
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
  c_signal_.assign(candidates, 0);
  c_step_index_.assign(candidates, 0);
  c_cost_.assign(candidates, 0);
  c_rank_.assign(candidates, 0);
  c_origin_.assign(candidates, 0);
  chosen_.assign(2 * candidates, 0);
  link_.assign(candidates, 0);
  ranges_.assign(2 * candidates, 0);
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

std::uint64_t SearchEncoder::squared_error() const {
  return offset_ + cost_[best_];
}

template <int fixed_nearest>
void SearchEncoder::expand(int target, const int* later, int count_later) {
  if (++stamp_ > last_stamp) {
    std::fill(slots_.begin(), slots_.end(), 0);
    stamp_ = 1;
  }
  const std::uint32_t stamp = stamp_ << state_bits;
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
  std::uint32_t least = UINT32_MAX;
  // The arrays in locals: the stores of bytes could otherwise alias the
  // vectors' own pointers, which would then be read again at every store.
  std::uint32_t* const slots = slots_.data();
  const std::uint32_t slot_mask = slot_mask_;
  std::int32_t* const signals = c_signal_.data();
  std::int32_t* const indices = c_step_index_.data();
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
          (fixed_nearest == 2 ? windows_of_2 : windows_of_3).sum[node_index];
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
      std::uint32_t& slot = slots[(state * 0x9E3779B1u) >> 16 & slot_mask];
      const std::uint32_t tag = stamp | state;
      const bool seen = slot >> position_bits == tag;
      const std::size_t at = seen ? slot & ((1u << position_bits) - 1) : count;
      const std::uint32_t old_cost = costs[at];
      const bool better = !seen || cost < old_cost;
      const auto code = search_model::code_of_rank[static_cast<std::size_t>(k)];
      signals[at] = signal;
      indices[at] = next_index;
      costs[at] = better ? cost : old_cost;
      const auto origin = static_cast<std::uint16_t>(parent | code << 8);
      origins[at] = better ? origin : origins[at];
      slot = tag << position_bits | static_cast<std::uint32_t>(at);
      count += !seen;
      least = std::min(least, cost);
    }
  }
  // The padding slots of the look-ahead hold a valid state.
  for (std::size_t i = count; i < padded(count); ++i) {
    c_signal_[i] = 0;
    c_step_index_[i] = 0;
  }
  candidate_count_ = count;
  least_cost_ = least;
}

void SearchEncoder::rank(const std::uint16_t* list, std::size_t n, bool gather, const int* later,
                         int count) {
  std::uint32_t* const ranks = c_rank_.data();
  std::uint32_t* const look = look_.data();
  if (count > 0) {
    // The listed states side by side, padded to whole registers.
    std::int32_t* const signals = look_signal_.data();
    std::int32_t* const indices = look_index_.data();
    for (std::size_t i = 0; gather && i < n; ++i) {
      signals[i] = c_signal_[list[i]];
      indices[i] = c_step_index_[list[i]];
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
    ranks[list[i]] = (c_cost_[list[i]] - least) + (look[i] >> weight_shift_);
  }
}

bool SearchEncoder::select(const std::uint16_t* list, std::size_t open) {
  const std::size_t width = wide_ ? settings_.edge_width : settings_.width;
  const std::size_t per_index = settings_.per_index;
  const std::uint32_t least = least_cost_;
  const std::uint32_t* const ranks = c_rank_.data();
  std::uint16_t* const link = link_.data();
  std::uint64_t* const keys = keys_.data();
  std::uint32_t low = UINT32_MAX;
  for (std::size_t i = 0; i < open; ++i) low = std::min(low, ranks[list[i]]);
  // The survivors are the candidates in the order of their keys, each taken
  // while fewer than `per_index` of its step index are, until `width` are.
  // That order comes from 256 ranges of rank and one for the ranks past
  // them, each a list of its candidates, sorted by key when it holds more
  // than one. The ranges are as wide as the last step's survivors suggest
  // (twice the distance of its last survivor to the least rank): they
  // follow the samples alone, and any width gives the same order.
  const std::uint32_t shift = shift_;
  // Every range is empty between calls (filling it anew would cost more than
  // emptying the few used, and the stores of a fill are slow to read back).
  std::uint16_t* const head = head_.data();
  std::uint16_t* const ranges = ranges_.data();
  for (std::size_t i = 0; i < open; ++i) {
    const std::size_t c = list[i];
    const std::uint32_t r = ranks[c];
    // Without branches: the range of each candidate is a coin toss.
    const std::uint32_t b = std::min<std::uint32_t>((r - low) >> shift, 256);
    ranges[i] = static_cast<std::uint16_t>(b);
    link[c] = head[b];
    head[b] = static_cast<std::uint16_t>(c);
  }
  // The ranges that hold a candidate, from their heads, 16 at a time: fewer
  // operations than marking each candidate's.
  std::uint64_t filled[5] = {};
  for (std::size_t block = 0; block < 17; ++block) {
    filled[block / 4] |= filled_bits(head + 16 * block) << (16 * (block % 4));
  }
  std::size_t next = 0;
  std::uint32_t best_cost = UINT32_MAX;
  std::uint32_t best_state = UINT32_MAX;
  std::uint8_t* const parents = parent_ring_.data() + steps_ * settings_.edge_width;
  std::uint8_t* const codes = code_ring_.data() + steps_ * settings_.edge_width;
  std::uint8_t taken[step_count] = {};
  // The new survivors overwrite the old, which the candidates no longer need.
  // Without branches: whether a step index is full is a coin toss. A
  // candidate not taken is written past the last survivor, which is in the
  // beam's room while it is not full.
  std::size_t best = 0;
  // The arrays in locals: the stores of bytes could otherwise alias the
  // vectors' own pointers, which would then be read again at every store.
  const std::int32_t* const c_signals = c_signal_.data();
  const std::int32_t* const c_indices = c_step_index_.data();
  const std::uint32_t* const c_costs = c_cost_.data();
  const std::uint16_t* const c_origins = c_origin_.data();
  std::int32_t* const signals = signal_.data();
  std::int32_t* const indices = step_index_.data();
  std::uint32_t* const costs = cost_.data();
  const auto take = [&](std::size_t c) {
    const int index = c_indices[c];
    const bool room = taken[index] < per_index;
    taken[index] = static_cast<std::uint8_t>(taken[index] + room);
    const std::uint32_t cost = c_costs[c] - least;
    const int signal = c_signals[c];
    const std::uint32_t state = state_of(signal, index);
    const bool better = room & ((cost < best_cost) | ((cost == best_cost) & (state < best_state)));
    best_cost = better ? cost : best_cost;
    best_state = better ? state : best_state;
    best = better ? next : best;
    const std::uint16_t origin = c_origins[c];
    signals[next] = signal;
    indices[next] = index;
    costs[next] = cost;
    parents[next] = static_cast<std::uint8_t>(origin);
    codes[next] = static_cast<std::uint8_t>(origin >> 8);
    next += room;
  };
  std::uint32_t last_rank = low;
  for (std::size_t word = 0; word < 5 && next < width; ++word) {
    for (std::uint64_t bits = filled[word]; bits != 0 && next < width; bits &= bits - 1) {
      const std::size_t b = word * 64 + static_cast<std::size_t>(__builtin_ctzll(bits));
      std::size_t c = head[b];
      if (link[c] == 0xffff) {
        last_rank = ranks[c];
        take(c);
        continue;
      }
      // A range of several: in the order of their keys (few, mostly). Each
      // is inserted without branches while they are few: with the keys
      // apart, the key at j after inserting k is the greater of the one
      // before and the lesser of the one there and k. Where it is a coin
      // toss, a branch per key would cost more than the few extra steps.
      std::size_t n = 0;
      for (; c != 0xffff; c = link[c], ++n) {
        const std::uint64_t k = key_of(ranks[c], state_of(c_signals[c], c_indices[c])) << 10 | c;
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
        last_rank = ranks[keys[i] & 1023];
        take(keys[i] & 1023);
      }
    }
  }
  for (std::size_t i = 0; i < open; ++i) head[ranges[i]] = 0xffff;
  best_ = best;
  shift_ = 0;
  while ((std::uint64_t{last_rank - low} * 2) >> shift_ > 255) ++shift_;
  size_ = next;
  last_rank_ = last_rank;
  return next == width;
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
  // beam gains little and would cost a fifth of the time.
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
  const std::uint32_t least = least_cost_;
  const std::uint64_t wide = last_rank_ + (std::uint64_t{last_rank_} * widen_ >> 3) + 128;
  const auto bound = static_cast<std::uint32_t>(std::min<std::uint64_t>(wide, cost_limit - 1));
  std::uint16_t* const front = chosen_.data();
  std::uint16_t* const rest = chosen_.data() + candidate_count_;
  std::size_t in_front = 0;
  std::size_t in_rest = 0;
  std::int32_t* const signals = look_signal_.data();
  std::int32_t* const indices = look_index_.data();
  for (std::size_t i = 0; i < candidate_count_; ++i) {
    const std::uint32_t cost = c_cost_[i] - least;
    signals[in_front] = c_signal_[i];
    indices[in_front] = c_step_index_[i];
    front[in_front] = static_cast<std::uint16_t>(i);
    rest[in_rest] = static_cast<std::uint16_t>(i);
    in_front += cost <= bound;
    in_rest += cost > bound && cost < cost_limit;  // and those beyond reach are dropped
  }
  rank(front, in_front, false, later, count);
  const bool short_of_beam = !select(front, in_front) || last_rank_ > bound;
  if (short_of_beam && in_rest > 0) {
    rank(rest, in_rest, true, later, count);
    std::copy(rest, rest + in_rest, front + in_front);
    select(front, in_front + in_rest);
  }
  // The bound comes down to an eighth above the last rank: of the
  // candidates within a half above it, more than a third cost more than the
  // last survivor's rank, and their look-ahead is wasted; the closer bound
  // falls short at one step in ten rather than one in fifteen, which costs
  // less on the whole. Which candidates survive does not depend on it.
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

std::size_t SearchEncoder::encode(const Sample* samples, std::size_t count, std::uint8_t* codes) {
  std::size_t written = 0;
  const auto look = static_cast<std::size_t>(settings_.look_ahead);
  for (std::size_t i = 0; i < count; ++i) {
    waiting_[waiting_count_++] = samples[i] - 2048;
    if (waiting_count_ <= look) continue;
    step(waiting_[0], waiting_.data() + 1, static_cast<int>(look));
    std::copy(waiting_.begin() + 1, waiting_.begin() + static_cast<std::ptrdiff_t>(waiting_count_),
              waiting_.begin());
    --waiting_count_;
    if (held_ == delay + batch) {
      decide(batch, codes + written, true);
      written += batch;
    }
  }
  return written;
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
