/*
 * Turns the conversion's settings into one newly built encoder, owned by the caller; `threads`
 * matters only to the search, `path` and `lean` only to the greedy lanes.
 */
#include "encode/encoders.h"

#include "encode/greedy_in_lanes.h"
#include "encode/parallel_search.h"
#include "encode/search_encoder.h"

std::unique_ptr<CodeEncoder> make_encoder(EncoderKind kind, EncodePath path, std::size_t threads,
                                          bool lean) {
  switch (kind) {
    // Leaves for the return after the switch, which also catches a value matching no case.
    case EncoderKind::greedy:
      break;
    case EncoderKind::search:
      // However many CPUs there are, no more threads than the memory budget holds.
      threads = bounded_search_threads(threads);
      // Tested after the bound, so 8 requested threads cut to 1 take the plain SearchEncoder.
      if (threads > 1) {
        ParallelSettings parallel;
        parallel.threads = threads;
        return std::make_unique<ParallelSearchEncoder>(parallel);
      }
      return std::make_unique<SearchEncoder>();
  }
  // Lean halves the batch, from 1048576 samples to 524288.
  return std::make_unique<GreedyInLanes>(path,
                                         lean ? GreedyInLanes::lean_batch : GreedyInLanes::batch);
}
