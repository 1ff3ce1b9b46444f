// The entries of a search worker, for -q on several workers
// (web/worker/parallel_search.js): the search of a segment, from the
// stream's start or from a state another exported, which it exports in
// turn. States pass between workers as words (search_words.h).
#include <emscripten.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "encode/search_encoder.h"
#include "search_words.h"

namespace {

// One search of a search worker: from the stream's start, or from a state
// another exported, fed targets in pieces; the codes it wrote, and its
// state as words when asked.
struct PageSearch {
  SearchEncoder encoder;
  std::vector<int> targets;
  std::vector<std::uint8_t> codes;
  SearchState state;
  std::vector<std::int32_t> words;
};

}  // namespace

extern "C" {

// A search from the state in `count` words at `words`, or a fresh one for
// none; null for words that name no state.
EMSCRIPTEN_KEEPALIVE PageSearch* web_search_begin(const std::int32_t* words, std::uint32_t count) {
  auto search = std::make_unique<PageSearch>();
  if (count > 0 && (!state_from_words(words, count, search->state) ||
                    !search->encoder.import_state(search->state))) {
    return nullptr;
  }
  return search.release();
}

// Searches `count` more targets; the count of codes written so far.
EMSCRIPTEN_KEEPALIVE std::uint32_t web_search_feed(PageSearch* search, const std::int16_t* targets,
                                                   std::uint32_t count) {
  search->targets.assign(targets, targets + count);
  const std::size_t old = search->codes.size();
  search->codes.resize(old + count + search->encoder.max_held());
  const std::size_t written =
      search->encoder.encode_targets(search->targets.data(), count, search->codes.data() + old);
  search->codes.resize(old + written);
  return static_cast<std::uint32_t>(search->codes.size());
}

EMSCRIPTEN_KEEPALIVE const std::uint8_t* web_search_codes(PageSearch* search) {
  return search->codes.data();
}

// The search's state, as words, valid until the next call; their count
// from web_search_word_count.
EMSCRIPTEN_KEEPALIVE const std::int32_t* web_search_export(PageSearch* search) {
  search->encoder.export_state(search->state);
  state_to_words(search->state, search->words);
  return search->words.data();
}
EMSCRIPTEN_KEEPALIVE std::uint32_t web_search_word_count(PageSearch* search) {
  return static_cast<std::uint32_t>(search->words.size());
}

EMSCRIPTEN_KEEPALIVE void web_search_end(PageSearch* search) {
  delete search;
}

}  // extern "C"
