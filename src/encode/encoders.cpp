#include "encode/encoders.h"

#include "encode/greedy_in_lanes.h"
#include "encode/search_encoder.h"

std::unique_ptr<CodeEncoder> make_encoder(EncoderKind kind, LanePath path) {
  switch (kind) {
    case EncoderKind::greedy:
      break;
    case EncoderKind::search:
      return std::make_unique<SearchEncoder>();
  }
  return std::make_unique<GreedyInLanes>(path);
}
