// The encoders the conversion can use, by kind.
#pragma once

#include <memory>

#include "encode/code_encoder.h"
#include "encode/lane_encoder.h"

// The encoder of each kind as the conversion uses it: for the greedy kind
// the lanes (`path` picks how they run), for the search the SearchEncoder,
// on `threads` threads (ParallelSearchEncoder) when more than one, but no
// more than its memory budget holds (bounded_search_threads): the codes are
// the same for every count. `lean` asks for the least memory the encoder
// runs well in, for a source that is slower to read than to encode (a
// decoder's): the codes are the same.
std::unique_ptr<CodeEncoder> make_encoder(EncoderKind kind, EncodePath path = EncodePath::automatic,
                                          std::size_t threads = 1, bool lean = false);
