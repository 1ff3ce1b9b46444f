// The searching encoder on several threads, with exactly the codes of one.
//
// The search forgets where it started: an encoder started from its fresh
// state a little before some point soon holds exactly the state (see
// SearchState) of the one that ran from the stream's start, and from then on
// writes the same codes. So the stream is cut into segments at fixed
// positions, whatever the thread count. Each segment but the first of a
// round is searched on its own thread from a fresh encoder that starts
// `warm_up` samples before the segment, keeping checkpoints of its state
// near the start of the segment. Then each encoder goes on past the end of
// its segment until its state equals one of the next segment's checkpoints:
// from there the next segment's codes are those of the one run. An encoder
// that holds the true state (the first of a round, or one whose start was
// matched) passes it on along the segments; where no checkpoint matches,
// that encoder runs through the next segment itself, so the codes are the
// one run's in every case. Memory is fixed by the thread count and the
// segment length, and all of it, with the threads, is had when the encoder
// is made: a round allocates nothing, so that a run short of memory fails
// before it writes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "encode/code_encoder.h"
#include "encode/search_encoder.h"

struct ParallelSettings {
  std::size_t threads = 1;
  // Multiples of SearchEncoder::batch, so that every encoder decides its
  // codes at the same positions; warm_up and reach at most the segment.
  std::size_t segment = std::size_t{1} << 16;
  std::size_t warm_up = 4096;  // samples searched before a segment from the fresh state
  std::size_t reach = 16384;   // how far into a segment its checkpoints go
  std::size_t per_thread = 2;  // segments a round, per thread (1..16)
  // The bytes a checkpoint keeps of its state's ways back (SearchState):
  // at most 2.7 KB were seen on speech, music, noise and tones. A state
  // that needs more is not kept, and the segment is searched again from
  // the true state, with the same codes.
  std::size_t state_room = 4096;
};

// The memory the threads of the search may take together, whatever the
// number of CPUs: with the program's own few MiB and the conversion's, a run
// of -q stays under 32 MiB at its peak.
constexpr std::size_t search_memory_budget = std::size_t{22} << 20;

// About what each thread adds: its share of a round's targets, of the
// conversion's batch and of the codes and checkpoints of its segments
// (8 bytes a sample, measured), and its segments' encoders.
std::size_t search_memory_per_thread(const ParallelSettings& parallel = {});

// The threads the search runs on where `processors` are free: no more than
// the budget holds, and at least one.
std::size_t bounded_search_threads(std::size_t processors, const ParallelSettings& parallel = {});

// How far into the segments the states became equal, from the segment's
// start (the guessed run began warm_up before it).
struct MergeStats {
  static constexpr std::array<std::uint64_t, 6> limits = {0, 64, 256, 1024, 4096, 16384};
  std::uint64_t boundaries = 0;
  std::array<std::uint64_t, 6> within{};  // merged at most limits[i] into the segment
  std::uint64_t rerun = 0;                // never matched: searched again from the true state
  std::uint64_t farthest = 0;
};

class ParallelSearchEncoder final : public CodeEncoder {
 public:
  explicit ParallelSearchEncoder(const ParallelSettings& parallel,
                                 const SearchTuning& search = SearchTuning{});
  ~ParallelSearchEncoder() override;

  // Samples wait for a whole round; the codes of a round are packed once
  // the round is searched.
  std::size_t encode_packed(const Sample* samples, std::size_t count, CodePacker& packer,
                            std::uint8_t* out) override;
  std::size_t finish_packed(CodePacker& packer, std::uint8_t* out) override;
  std::size_t max_held() const override;
  std::size_t batch_samples() const override { return round_; }
  // Up to the samples held for the next round.
  std::uint64_t settled() const override { return position_; }
  // Searches the samples held for the next round now, as the one thread
  // would have.
  std::size_t settle_packed(CodePacker& packer, std::uint8_t* out) override;

  const MergeStats& merge_stats() const { return stats_; }
  std::size_t threads() const { return parallel_.threads; }

  struct SegmentSearch;
  class Workers;

 private:
  // Encodes the first `count` pending targets, a round of segments (the
  // last may be short only at the stream's end), and packs their codes
  // into `out`; returns how many bytes they completed.
  std::size_t run_round(std::size_t count, CodePacker& packer, std::uint8_t* out);

  ParallelSettings parallel_;
  SearchTuning search_;
  std::size_t round_;
  std::vector<int> pending_;  // the targets (the samples - 2048) of the next round
  std::size_t pending_count_ = 0;
  std::uint64_t position_ = 0;  // of pending_[0] in the stream
  std::vector<std::size_t> offsets_;
  // One a segment of a round; the first holds the true state between rounds.
  std::vector<std::unique_ptr<SegmentSearch>> searchers_;
  // A fresh encoder, copied into each searcher that starts from a guess.
  std::unique_ptr<SearchEncoder> fresh_;
  std::vector<std::uint8_t> finish_codes_;  // the codes held at the end
  std::unique_ptr<Workers> workers_;
  MergeStats stats_;
};
