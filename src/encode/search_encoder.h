// An encoder that searches for the codes the machine rebuilds best.
//
// Any sequence of 4-bit codes is a valid stream; the greedy encoder takes,
// for each sample, the code its own predictor suggests. The machine's decoder
// starts at 0, clamps its signal at -2048..2047 and follows whatever codes it
// is given, so the codes can instead be chosen for what it rebuilds: this
// encoder keeps a beam of decoder states (signal, step index), each with the
// sum of squared differences between the target and the signal rebuilt on
// its way there, and extends every state by the codes that land nearest the
// next target, by the largest move towards it and by the smallest move
// towards it that lifts the step index; and, just before a jump of the
// targets farther than a state's largest move, by the neighbours of the
// nearest codes and the moves that lift the step index by 4 and 6 towards
// the jump. States that two paths reach are merged, keeping the cheaper
// path.
//
// Which states survive is decided by their cost plus a quarter of what a
// short greedy continuation would still cost: the nearest code over each of
// the next few targets, or, if cheaper, a lifting code first and then the
// nearest, or, where the targets jump, two codes of the largest magnitude
// first, which climb to the step the jump needs. Ranked by cost alone, a
// beam drops the states that paid for a larger step just before a
// transient, where they save far more over the next codes; the look-ahead
// keeps them. At most a few states of each step index survive, so that the
// beam keeps a spread of step sizes. Where the targets ahead jump farther
// than the best state's largest move, twice as many states survive: the
// paths that climb early pay for it over several codes before the look-ahead
// sees what they save.
//
// Codes are decided in batches, once they lie far enough back that the
// survivors almost always share them: they are those on the path of the
// best state, and the states that do not descend from the last of them are
// dropped, so that every survivor continues the codes already written.
// Memory is fixed by the width and the delay, whatever the length of the
// stream. Everything is integer arithmetic, in an order fixed by the
// samples alone, so the codes are the same on every platform, with or
// without AVX2, and for every way the stream is cut into blocks.
//
// The parts: the decoder's tables as the search reads them in
// search_tables.h; one step of the beam in search_beam.cpp (expand) and
// search_select.cpp (rank, select), with the tries listed in
// search_expand.cpp and its AVX2 twin; the split of the candidates by cost
// before the look-ahead in search_partition.cpp and its AVX2 twin; the
// look-ahead in search_look_ahead.cpp and its AVX2 twin; the memory of the
// paths, from which codes are decided, in search_path_memory.cpp; the
// snapshot the threaded search compares in search_state.h. This file's
// encoder feeds them samples and writes codes (search_encoder.cpp).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "encode/code_encoder.h"
#include "encode/cpu_dispatch.h"
#include "encode/search_state.h"
#include "encode/search_tuning.h"
#include "format/adpcm.h"

class SearchEncoder final : public CodeEncoder {
 public:
  static constexpr std::size_t max_width = 64;
  static constexpr int max_look_ahead = 8;
  static constexpr std::size_t delay = 128;  // the least distance back of a decided code
  static constexpr std::size_t batch = 64;   // codes decided at once

  // The search as the program runs it; the path only chooses the code
  // that computes the same codes.
  explicit SearchEncoder(EncodePath path = EncodePath::automatic)
      : SearchEncoder(SearchTuning{}, path) {}
  // With other knobs, for the benchmarks and the tests (search_tuning.h).
  explicit SearchEncoder(const SearchTuning& settings, EncodePath path = EncodePath::automatic);
  // A copy holds the same state and writes the same codes from there on;
  // copied over another of the same settings, it reuses that one's storage.
  SearchEncoder(const SearchEncoder&) = default;
  SearchEncoder& operator=(const SearchEncoder&) = default;

  // Samples on the unsigned 12-bit scale; the target the decoder should
  // rebuild is the sample - mid_scale. Writes the codes decided into `codes`,
  // which has room for count + max_held(), and returns how many.
  std::size_t encode(const Sample* samples, std::size_t count, std::uint8_t* codes);
  // The same from the targets themselves, read where they lie.
  std::size_t encode_targets(const int* targets, std::size_t count, std::uint8_t* codes);
  // Writes the held codes of the best path; the stream may then go on from
  // its end.
  std::size_t finish(std::uint8_t* codes);
  // The samples waiting for the look-ahead and the undecided codes.
  std::size_t max_held() const override { return delay + batch + max_look_ahead; }

  std::size_t encode_packed(const Sample* samples, std::size_t count, CodePacker& packer,
                            std::uint8_t* out) override;
  std::size_t finish_packed(CodePacker& packer, std::uint8_t* out) override;

  // The sum of squared differences between the targets and what the decoder
  // rebuilds from the best path so far (modulo 2^64): after finish(), that
  // of the codes written.
  std::uint64_t squared_error() const;

  bool uses_avx2() const { return kernels_->avx2; }

  // The state its later codes depend on, into `state` (whose storage is
  // reused). False, with `state` left unfinished, where its ways back would
  // take more than `room` bytes: within the room reserved in `state`, it
  // allocates nothing.
  bool export_state(SearchState& state, std::size_t room = SIZE_MAX) const;
  // Takes a state that an encoder of the same settings exported, by any
  // path: its later codes are those the exporting encoder would have
  // written from there. The squared error counts from here. False, with
  // the encoder then to be dropped, for a state no such encoder holds.
  bool import_state(const SearchState& state);

 private:
  // Extends every state by its codes towards `target` (-2048..2047), merging
  // the candidates that reach the same state, ranks them with the look-ahead
  // over `count` later targets and keeps the best.
  void step(int target, const int* later, int count);
  void expand(int target, const int* later, int count);
  // Ranks the `n` listed candidates by the look-ahead over `count` later
  // targets; their states are in look_signal_ and look_index_ already
  // unless `gather`.
  void rank(const std::uint16_t* list, std::size_t n, bool gather, const int* later, int count);
  // Chooses the survivors among the `n` listed candidates; true when they
  // fill the beam. The first `sorted` are those of the last call, whose
  // keys it may have left in order.
  bool select(const std::uint16_t* list, std::size_t n, std::size_t sorted = 0);
  // Writes the oldest `count` of the held codes of the best path into
  // `codes` and, when `prune`, drops the states that do not continue them.
  void decide(std::size_t count, std::uint8_t* codes, bool prune);

  SearchTuning settings_;
  const Kernels* kernels_;
  std::uint32_t weight_shift_;
  // Whether the targets ahead jump farther than the best state's largest
  // moves reach: then the look-ahead climbs. And whether that jump also
  // stands out from the other differences ahead: then the beam widens.
  bool edge_ = false;
  bool wide_ = false;

  // The survivors, as parallel arrays, with the cost of their paths above
  // the least (below 2^30: candidates further behind are dropped).
  std::size_t size_ = 1;
  std::vector<std::int32_t> signal_;
  std::vector<std::int32_t> step_index_;
  std::vector<std::uint32_t> cost_;
  std::size_t best_ = 0;  // the survivor of least cost (lowest state on a tie)

  // The candidates of a step, one per state reached, as parallel arrays
  // padded to whole registers of the look-ahead.
  std::size_t candidate_count_ = 0;
  // The state of each (as state_of() packs it) and
  // the cost of its path, in one block; and its path, the cost above the
  // number of the try that reached it.
  static constexpr std::size_t max_candidates = max_width * 21;  // 15 nearest and 6 more each
  std::vector<std::uint32_t> candidates_;
  std::uint32_t* c_state() { return candidates_.data(); }
  std::uint32_t* c_cost() { return candidates_.data() + max_candidates; }
  std::vector<std::uint64_t> c_path_;
  // The word of each, its state with its slot above it (search_expand.h):
  // what the merge compares.
  std::vector<std::uint32_t> c_word_;
  std::vector<std::uint32_t> c_rank_;
  std::uint32_t least_cost_ = 0;       // of the candidates
  std::vector<std::uint16_t> chosen_;  // lists of candidates
  std::vector<std::uint16_t> link_;
  std::vector<std::uint16_t> kept_;  // the survivors select() takes
  // The first candidate of each range of rank in select(), in whole blocks
  // of 16.
  std::array<std::uint16_t, 272> head_;
  std::vector<std::uint32_t> look_;  // the look-ahead of listed candidates
  std::vector<std::int32_t> look_signal_;
  std::vector<std::int32_t> look_index_;
  std::uint32_t last_rank_ = 0;  // of the last survivor taken
  std::uint32_t widen_ = 4;      // the bound on the look-ahead's candidates, in eighths above it
  // select()'s keys: the rank, the state, and in the low bits the number
  // of the candidate.
  static constexpr std::uint32_t candidate_bits = 11;
  static_assert(max_candidates <= 1u << candidate_bits, "room for every candidate");
  std::vector<std::uint64_t> keys_;
  std::uint32_t shift_ = 0;  // of the ranges of rank, from the last step

  // The states reached at this step, by a hash of the state: the candidate
  // that reached it, whose state is in c_state().
  std::vector<std::uint16_t> slots_;
  std::uint32_t slot_mask_ = 0;
  // The tries of a step, in the order they are merged (search_expand.h).
  std::vector<std::uint32_t> t_word_;
  std::vector<std::uint64_t> t_path_;
  std::vector<std::uint32_t> t_origin_;

  // For the last `held_` steps, a ring of each survivor's parent and code.
  static constexpr std::size_t ring = 256;
  static_assert(ring >= delay + batch, "the ring holds every undecided step");
  std::vector<std::uint8_t> parent_ring_;
  std::vector<std::uint8_t> code_ring_;
  std::size_t steps_ = 0;  // steps taken, modulo the ring
  std::size_t held_ = 0;

  // The samples waiting for the targets that the look-ahead needs.
  std::array<int, max_look_ahead + 1> waiting_{};
  std::size_t waiting_count_ = 0;
  std::uint64_t offset_ = 0;  // the least cost, from the start

  // encode()'s targets, and encode_packed()'s codes before packing, a piece
  // of the samples at a time: room of the encoder's own, so that encoding
  // allocates nothing.
  static constexpr std::size_t piece = 1024;
  std::array<int, piece> targets_{};
  std::array<std::uint8_t, piece + delay + batch + max_look_ahead> codes_{};
};
