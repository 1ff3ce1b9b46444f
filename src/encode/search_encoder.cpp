#include "encode/search_encoder.h"

#include <algorithm>

namespace {

constexpr int state_bits = 18;               // 6 bits of step index, 12 of signal
constexpr std::uint32_t position_bits = 12;  // a candidate's place: 256 states x 16 codes
constexpr std::uint32_t position_mask = (1u << position_bits) - 1;
constexpr std::uint32_t last_stamp = (1u << (32 - position_bits)) - 1;

// The step index above the signal: the states of a beam share a few step
// indices and lie close in signal, so their slots lie close together.
constexpr std::uint32_t state_of(int signal, int step_index) {
  return static_cast<std::uint32_t>(step_index) << 12 |
         static_cast<std::uint32_t>(signal - search_model::min_signal);
}

// The order of survival: the cheaper state first, and between equal costs
// the lower state, so that no two candidates compare equal and the survivors
// do not depend on the order in which they were found.
constexpr std::uint64_t key_of(std::uint32_t cost, std::uint32_t state) {
  return std::uint64_t{cost} << state_bits | state;
}

}  // namespace

SearchEncoder::SearchEncoder(std::size_t width, int nearest)
    : width_(std::clamp<std::size_t>(width, 1, 256)),
      nearest_(std::clamp(nearest, 1, 15)),
      slots_(std::size_t{1} << state_bits) {
  nodes_.reserve(width_);
  next_.reserve(width_);
  nodes_.push_back(Node{{0, 0}, 0, 0, 0});
  candidates_.resize(width_ * static_cast<std::size_t>(nearest_ + 1));
  keys_.resize(candidates_.size());
  taken_.resize(candidates_.size());
}

SearchEncoder::Path SearchEncoder::extended(const Path& path, std::uint8_t code) {
  return {path.recent << 4 | code, path.older << 4 | path.recent >> 60};
}

bool SearchEncoder::lower(const Path& a, const Path& b) {
  return a.older < b.older || (a.older == b.older && a.recent < b.recent);
}

template <int fixed_nearest>
void SearchEncoder::expand(int target) {
  if (++stamp_ > last_stamp) {
    std::fill(slots_.begin(), slots_.end(), 0);
    stamp_ = 1;
  }
  const std::uint32_t stamp = stamp_ << position_bits;
  // The usual count is fixed at compile time, so that the loops unroll.
  const int nearest = fixed_nearest > 0 ? fixed_nearest : nearest_;
  std::size_t count = 0;  // candidates so far
  Candidate* const candidates = candidates_.data();
  const std::size_t node_count = nodes_.size();
  std::uint32_t least = UINT32_MAX;
  std::uint32_t most = 0;  // at least the most of any candidate
  for (std::size_t parent = 0; parent < node_count; ++parent) {
    const Node& node = nodes_[parent];
    const search_model::Row& row = search_model::table[node.step_index];
    // Which codes to try is chosen on the moves alone, before clamping.
    // The moves rise with the rank: count those below the target's
    // difference, and then the nearest ranks are consecutive: start as low
    // as they could begin and move up while the rank above the window is
    // nearer than its lowest (on a tie the lower stays).
    const auto difference = static_cast<std::int16_t>(target - node.signal);
    const auto offset = [&](int k) { return row.offset[static_cast<std::size_t>(k)]; };
    int below = 0;
    for (int k = 0; k < 16; ++k) below += offset(k) < difference;
    int first = std::max(below - nearest, 0);
    for (int i = 0; i < nearest; ++i) {
      first += difference - offset(first) > offset(first + nearest) - difference;
    }
    // And the largest move towards the target: it lifts the step index by
    // 8, which the nearest codes rarely do, so a path that soon needs
    // larger steps gets them sooner. When it is among the nearest, the
    // nearest is tried twice, which changes nothing.
    const int largest = difference >= 0 ? 15 : 0;
    const bool apart = largest < first || largest >= first + nearest;
    for (int i = 0; i <= nearest; ++i) {
      const int k = i < nearest ? first + i : apart ? largest : first;
      const int signal = search_model::clamp_signal(node.signal + offset(k));
      const int error = target - signal;
      const std::uint32_t cost = node.cost + static_cast<std::uint32_t>(error * error);
      least = std::min(least, cost);
      most = std::max(most, cost);
      const Candidate fresh{cost, state_of(signal, row.next_index[static_cast<std::size_t>(k)]),
                            static_cast<std::uint16_t>(parent),
                            search_model::code_of_rank[static_cast<std::size_t>(k)]};
      // The candidate goes to the end of the list, unless its state was
      // reached before: then the cheaper path stays in the earlier place.
      std::uint32_t& slot = slots_[fresh.state];
      if ((slot & ~position_mask) != stamp) {
        slot = stamp | static_cast<std::uint32_t>(count);
        candidates[count++] = fresh;
      } else {
        Candidate& kept = candidates[slot & position_mask];
        // On equal cost the lower path stays (the paths differ, for they
        // agree before the held codes).
        const bool better =
            fresh.cost < kept.cost ||
            (fresh.cost == kept.cost &&
             lower(extended(node.path, fresh.code), extended(nodes_[kept.parent].path, kept.code)));
        if (better) kept = fresh;
      }
    }
  }
  candidate_count_ = count;
  least_cost_ = least;
  most_cost_ = most;
}

void SearchEncoder::select() {
  const Candidate* const candidates = candidates_.data();
  const std::size_t count = candidate_count_;
  const std::uint32_t least = least_cost_;
  const std::uint32_t most = most_cost_;
  // All candidates survive when there is room; otherwise those of the
  // costs below a boundary do, found from a histogram of 256 cost ranges,
  // and in the boundary's range those of the lowest keys.
  std::uint32_t boundary = UINT32_MAX;
  std::size_t wanted = 0;  // candidates to take from the boundary's range
  int shift = 0;
  if (count > width_) {
    while (((most - least) >> shift) > 255) ++shift;
    std::uint16_t histogram[256] = {};
    for (std::size_t i = 0; i < count; ++i) ++histogram[(candidates[i].cost - least) >> shift];
    std::size_t below = 0;
    boundary = 0;
    while (below + histogram[boundary] < width_) below += histogram[boundary++];
    wanted = width_ - below;
  }
  next_.clear();
  std::size_t keys_count = 0;
  std::uint64_t best_key = UINT64_MAX;
  const auto take = [&](const Candidate& c) {
    const std::uint64_t key = key_of(c.cost, c.state);
    if (key < best_key) {
      best_key = key;
      best_ = next_.size();
    }
    // Field by field: a whole Node built apart and copied in waits on
    // its parts' stores.
    const Node& parent = nodes_[c.parent];
    Node& node = next_.emplace_back();
    node.path.recent = parent.path.recent << 4 | c.code;
    node.path.older = parent.path.older << 4 | parent.path.recent >> 60;
    node.cost = c.cost - least;
    node.signal = static_cast<std::int16_t>(int(c.state & 4095) + search_model::min_signal);
    node.step_index = static_cast<std::uint8_t>(c.state >> 12);
  };
  // Sorted out without branches: whether a candidate survives is a coin toss.
  std::uint16_t* const taken = taken_.data();
  std::size_t taken_count = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const Candidate& c = candidates[i];
    const std::uint32_t range = (c.cost - least) >> shift;
    taken[taken_count] = static_cast<std::uint16_t>(i);
    taken_count += range < boundary;
    keys_[keys_count] = key_of(c.cost, c.state);
    keys_count += range == boundary;
  }
  for (std::size_t i = 0; i < taken_count; ++i) take(candidates[taken[i]]);
  if (wanted > 0) {
    std::sort(keys_.begin(), keys_.begin() + static_cast<std::ptrdiff_t>(keys_count));
    for (std::size_t i = 0; i < wanted; ++i)
      take(candidates[slots_[keys_[i] & ((1u << state_bits) - 1)] & position_mask]);
  }
  nodes_.swap(next_);
  offset_ += least;
}

void SearchEncoder::step(int target) {
  if (nearest_ == default_nearest) {
    expand<default_nearest>(target);
  } else {
    expand<0>(target);
  }
  select();
}

void SearchEncoder::keep_descendants(std::uint8_t code) {
  const Node best = nodes_[best_];
  nodes_.erase(std::remove_if(nodes_.begin(), nodes_.end(),
                              [&](const Node& n) { return (n.path.older >> 60 & 15) != code; }),
               nodes_.end());
  best_ = 0;
  while (nodes_[best_].signal != best.signal || nodes_[best_].step_index != best.step_index)
    ++best_;
}

std::size_t SearchEncoder::encode(const Sample* samples, std::size_t count, std::uint8_t* codes) {
  std::size_t written = 0;
  for (std::size_t i = 0; i < count; ++i) {
    step(samples[i] - 2048);
    if (++held_ > lag) {
      // The code `lag` back is in the top nibble of the older word.
      const auto code = static_cast<std::uint8_t>(nodes_[best_].path.older >> 60 & 15);
      keep_descendants(code);
      codes[written++] = code;
      held_ = lag;
    }
  }
  return written;
}

std::size_t SearchEncoder::finish(std::uint8_t* codes) {
  const Node last = nodes_[best_];
  for (std::size_t i = 0; i < held_; ++i) {
    const std::size_t back = held_ - 1 - i;  // codes after this one
    const std::uint64_t word = back < 16 ? last.path.recent : last.path.older;
    codes[i] = static_cast<std::uint8_t>(word >> (4 * (back % 16)) & 15);
  }
  const std::size_t written = held_;
  held_ = 0;
  nodes_.assign(1, last);
  best_ = 0;
  return written;
}
