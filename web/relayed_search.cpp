/*
 * Keeps one search's codes in stream order while others do the searching. encode_packed queues
 * each chunk's targets and hands them out, deliver appends the codes that come back, and pack
 * moves the front of codes_ to the caller. targets_ covers state_at_ up to given_, so search_rest
 * can take over from the last state. Once it has, rest_ is set, no more targets go out and deliver
 * refuses.
 */
#include "relayed_search.h"

#include <algorithm>

#include "search_words.h"

std::size_t RelayedSearch::pack(CodePacker& packer, std::uint8_t* out, std::size_t most) {
  const std::size_t count = std::min(codes_.size() - codes_next_, most);
  const std::size_t bytes = packer.pack(codes_.data() + codes_next_, count, out);
  codes_next_ += count;
  packed_ += count;
  // Dropping the packed front only once it passes half moves fewer codes than it frees: with 10
  // codes and 6 packed, 4 move; with 5 packed, none do.
  if (codes_next_ > codes_.size() / 2) {
    codes_.erase(codes_.begin(), codes_.begin() + static_cast<std::ptrdiff_t>(codes_next_));
    codes_next_ = 0;
  }
  return bytes;
}

std::size_t RelayedSearch::encode_packed(const Sample* samples, std::size_t count,
                                         CodePacker& packer, std::uint8_t* out) {
  piece_.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    piece_[i] = static_cast<std::int16_t>(samples[i] - mid_scale);
  }
  targets_.insert(targets_.end(), piece_.begin(), piece_.end());
  given_ += count;
  if (count > 0 && !rest_) give_(piece_.data(), count);
  // Half the room here and half for settle_packed, which writes after it.
  return pack(packer, out, count + most_held / 2);
}

bool RelayedSearch::deliver(const std::uint8_t* codes, std::size_t count, const std::int32_t* words,
                            std::size_t word_count, std::uint64_t position) {
  SearchState state;
  // With codes_end_ 100, 50 codes, 6 held and 4 waiting, only position 160 follows on.
  if (rest_ || position < state_at_ || position > given_ ||
      !state_from_words(words, word_count, state)) {
    return false;
  }
  // The state's undecided codes and waiting targets start where the codes
  // handed back end.
  if (codes_end_ + count + state.held + state.waiting.size() != position) return false;
  // No member changes until every check has passed, so a refused call leaves the relay as it was.
  // This trial import is why search_rest can ignore import_state's result.
  SearchEncoder check;
  if (!check.import_state(state)) return false;
  for (std::size_t i = 0; i < count; ++i) {
    if (codes[i] > 15) return false;
  }
  codes_.insert(codes_.end(), codes, codes + count);
  codes_end_ += count;
  targets_.erase(targets_.begin(),
                 targets_.begin() + static_cast<std::ptrdiff_t>(position - state_at_));
  state_ = std::move(state);
  state_at_ = position;
  has_state_ = true;
  return true;
}

void RelayedSearch::search_rest() {
  if (!rest_) {
    rest_ = std::make_unique<SearchEncoder>();
    // A state handed back imports (deliver() read it from its words), and
    // before any the search starts fresh at the stream's start.
    if (has_state_) rest_->import_state(state_);
  }
  if (given_ == state_at_) return;
  std::vector<int> targets(targets_.begin(), targets_.end());
  const std::size_t old = codes_.size();
  // Room for codes held back by an earlier call as well as for these targets.
  codes_.resize(old + targets.size() + rest_->max_held());
  const std::size_t written =
      rest_->encode_targets(targets.data(), targets.size(), codes_.data() + old);
  codes_.resize(old + written);
  codes_end_ += written;
  targets_.clear();
  state_at_ = given_;
}

std::size_t RelayedSearch::settle_packed(CodePacker& packer, std::uint8_t* out) {
  search_rest();
  return pack(packer, out, most_held / 2);
}

std::size_t RelayedSearch::finish_packed(CodePacker& packer, std::uint8_t* out) {
  search_rest();
  const std::size_t old = codes_.size();
  codes_.resize(old + rest_->max_held());
  // finish writes the held codes before the resize cuts the room to their count.
  codes_.resize(old + rest_->finish(codes_.data() + old));
  return pack(packer, out, most_held);
}
