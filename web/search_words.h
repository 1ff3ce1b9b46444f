// A searching encoder's state (encode/search_state.h) as 32-bit words, the
// form in which the page's workers post it to one another: equal states
// give equal words, so the words are compared as they are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "encode/search_state.h"

void state_to_words(const SearchState& state, std::vector<std::int32_t>& words);
// False for words that no state gives.
bool state_from_words(const std::int32_t* words, std::size_t count, SearchState& state);
