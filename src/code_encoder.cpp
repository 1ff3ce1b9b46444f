#include "code_encoder.h"

#include "greedy_encoder.h"

std::unique_ptr<CodeEncoder> make_encoder(EncoderKind kind) {
  switch (kind) {
    case EncoderKind::greedy:
      break;
  }
  return std::make_unique<GreedyEncoder>();
}
