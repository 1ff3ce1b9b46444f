// The encoders the conversion can use, by kind.
#pragma once

#include <memory>

#include "encode/code_encoder.h"
#include "encode/lane_encoder.h"

// The encoder of each kind as the conversion uses it: for the greedy kind
// the lanes (`path` picks how they run), for the search the SearchEncoder.
std::unique_ptr<CodeEncoder> make_encoder(EncoderKind kind, LanePath path = LanePath::automatic);
