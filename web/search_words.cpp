/*
 * Turns a SearchState into a flat run of words and back. Both directions walk the same order, the
 * scalars and then survivors, waiting and ways, so a change to one needs the same change in the
 * other. Reading checks signs, lengths and the total; whether the values make a usable search is
 * left to import_state, which the callers run next.
 */
#include "search_words.h"

namespace {

// The scalars first, then each list after its length; the bytes of the
// ways four to a word, the first in the low byte.
constexpr std::size_t scalars = 5;

}  // namespace

void state_to_words(const SearchState& state, std::vector<std::int32_t>& words) {
  words.clear();
  for (const std::size_t value : {state.best, state.held, std::size_t{state.last_rank},
                                  std::size_t{state.widen}, std::size_t{state.shift}}) {
    words.push_back(static_cast<std::int32_t>(value));
  }
  words.push_back(static_cast<std::int32_t>(state.survivors.size()));
  words.insert(words.end(), state.survivors.begin(), state.survivors.end());
  words.push_back(static_cast<std::int32_t>(state.waiting.size()));
  words.insert(words.end(), state.waiting.begin(), state.waiting.end());
  words.push_back(static_cast<std::int32_t>(state.ways.size()));
  // Ways 1, 2, 3, 4, 5 give the words 0x04030201 and 5. The unused high bytes stay 0, which keeps
  // equal states equal as words.
  for (std::size_t i = 0; i < state.ways.size(); i += 4) {
    std::uint32_t word = 0;
    for (std::size_t b = 0; b < 4 && i + b < state.ways.size(); ++b) {
      word |= std::uint32_t{state.ways[i + b]} << (8 * b);
    }
    words.push_back(static_cast<std::int32_t>(word));
  }
}

bool state_from_words(const std::int32_t* words, std::size_t count, SearchState& state) {
  std::size_t at = 0;
  // The length of the next list, which must fit in what is left.
  const auto length = [&](std::size_t per_word) -> std::size_t {
    if (at >= count || words[at] < 0) return SIZE_MAX;
    const auto n = static_cast<std::size_t>(words[at++]);
    // Rounds up to whole words: 5 ways at 4 a word need 2. SIZE_MAX can mark failure because no
    // 32-bit signed length reaches it.
    return (n + per_word - 1) / per_word <= count - at ? n : SIZE_MAX;
  };
  if (count < scalars) return false;
  for (std::size_t i = 0; i < scalars; ++i) {
    if (words[i] < 0) return false;
  }
  // From here on, a false return leaves the state partly overwritten.
  state.best = static_cast<std::size_t>(words[0]);
  state.held = static_cast<std::size_t>(words[1]);
  state.last_rank = static_cast<std::uint32_t>(words[2]);
  state.widen = static_cast<std::uint32_t>(words[3]);
  state.shift = static_cast<std::uint32_t>(words[4]);
  at = scalars;
  const std::size_t survivors = length(1);
  if (survivors == SIZE_MAX) return false;
  state.survivors.assign(words + at, words + at + survivors);
  at += survivors;
  const std::size_t waiting = length(1);
  if (waiting == SIZE_MAX) return false;
  state.waiting.assign(words + at, words + at + waiting);
  at += waiting;
  const std::size_t ways = length(4);
  if (ways == SIZE_MAX) return false;
  state.ways.resize(ways);
  for (std::size_t i = 0; i < ways; ++i) {
    // Way 5 is in the second word of the list (5 / 4 = 1), 8 bits up (5 % 4 = 1).
    state.ways[i] =
        static_cast<std::uint8_t>(static_cast<std::uint32_t>(words[at + i / 4]) >> (8 * (i % 4)));
  }
  at += (ways + 3) / 4;
  return at == count;
}
