/*
 * Makes the encoder for a kind: the search one when asked for, otherwise the greedy one.
 */
#include "code_encoder.h"

#include "greedy_encoder.h"
#include "search_encoder.h"

std::unique_ptr<CodeEncoder> make_encoder(EncoderKind kind) {
  switch (kind) {
    case EncoderKind::greedy:
      break;
    case EncoderKind::search:
      return std::make_unique<SearchEncoder>();
  }
  return std::make_unique<GreedyEncoder>();
}
