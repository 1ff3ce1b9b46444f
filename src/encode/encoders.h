// The encoders the conversion can use, by kind.
#pragma once

#include <memory>

#include "encode/code_encoder.h"
#include "encode/lane_encoder.h"

// The encoder of each kind as the conversion uses it: for the greedy kind
// the lanes (`path` picks how they run), for the search the SearchEncoder,
// on `threads` threads (ParallelSearchEncoder) when more than one: the codes
// are the same for every count.
std::unique_ptr<CodeEncoder> make_encoder(EncoderKind kind, EncodePath path = EncodePath::automatic,
                                          std::size_t threads = 1);
