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
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "encode/code_encoder.h"
#include "encode/cpu_dispatch.h"
#include "format/adpcm.h"

namespace search_model {

// The decoder as the search applies it. For one step index, the 16 codes
// move the signal by 16 amounts that are strictly increasing in this order:
// the falls by magnitude 7 down to 0, then the rises by magnitude 0 to 7
// (step_move in format/adpcm.h is strictly increasing in the magnitude).
// Rank k stands for the code code_of_rank[k].
struct Row {
  // The signed move of the code of each rank, and past the last rank one
  // farther than any target can be, which ends a search for the nearest.
  std::array<std::int16_t, 17> offset;
  std::array<std::uint8_t, 16> next_index;  // step index after that code, within 0..48
};

using Table = std::array<Row, step_count>;

inline constexpr std::array<std::uint8_t, 16> code_of_rank = {15, 14, 13, 12, 11, 10, 9, 8,
                                                              0,  1,  2,  3,  4,  5,  6, 7};

constexpr int rank_of_code(int code) {
  return code & 8 ? 7 - (code & 7) : 8 + (code & 7);
}

constexpr Table build_table() {
  Table built{};
  for (int index = 0; index < step_count; ++index) {
    const int s = step_table[index];
    built[index].offset[16] = 30000;
    for (int code = 0; code < 16; ++code) {
      const int move = step_move(s, code & 7);
      const int next = next_step_index(index, code);
      const int k = rank_of_code(code);
      built[index].offset[k] = static_cast<std::int16_t>(code & 8 ? -move : move);
      built[index].next_index[k] = static_cast<std::uint8_t>(next);
    }
  }
  return built;
}

inline constexpr Table table = build_table();

// One code applied to a decoder state, as the search sees it.
inline AdpcmDecoderState apply_code(const AdpcmDecoderState& state, std::uint8_t code) {
  const Row& row = table[static_cast<std::size_t>(state.step_index)];
  const auto k = static_cast<std::size_t>(rank_of_code(code & 15));
  return {static_cast<std::int16_t>(clamp_signal(state.signal + row.offset[k])),
          static_cast<std::int16_t>(row.next_index[k])};
}

}  // namespace search_model

// The settings of the search, each clamped into its range.
struct SearchSettings {
  std::size_t width = 16;       // states kept per sample (1..64)
  std::size_t edge_width = 32;  // and before a jump that stands out (width..64; the room kept)
  int nearest = 3;              // codes tried per state nearest the target (1..15), and the largest
  std::size_t per_index = 6;    // states kept of each step index (1..64)
  bool lift = true;             // and the smallest move towards it that lifts the step index
  bool edges = true;            // and, before a jump of the targets, the codes around it
  int edge_reach = 2;           // targets ahead in which a jump counts (1..8)
  int look_ahead = 4;           // targets the continuation looks at (0..8)
  bool look_lift = true;        // the look-ahead also tries a first code that lifts the step index
  bool look_climb = true;       // and two first codes of the largest magnitude
  int weight_shift = 2;         // the continuation counts 1 / 2^weight_shift of its cost (0..8)
  EncodePath path = EncodePath::automatic;
};

// Everything of a SearchEncoder that its later codes depend on: the
// survivors in their order with their costs above the best, the undecided
// codes as each survivor's way back through the held steps, the samples
// waiting for the look-ahead and the bounds carried from one step to the
// next. Two encoders with equal states given the same samples write the
// same codes from then on, however each got there.
struct SearchState {
  std::vector<std::int32_t> survivors;  // signal, step index and cost of each
  std::vector<std::uint8_t> ways;       // per held step back, its nodes on the survivors' ways
  std::vector<int> waiting;
  std::size_t best = 0;
  std::size_t held = 0;
  std::uint32_t last_rank = 0;
  std::uint32_t widen = 0;
  std::uint32_t shift = 0;

  bool operator==(const SearchState& other) const {
    return best == other.best && held == other.held && last_rank == other.last_rank &&
           widen == other.widen && shift == other.shift && waiting == other.waiting &&
           survivors == other.survivors && ways == other.ways;
  }
  bool operator!=(const SearchState& other) const { return !(*this == other); }
};

class SearchEncoder final : public CodeEncoder {
 public:
  static constexpr std::size_t max_width = 64;
  static constexpr int max_look_ahead = 8;
  static constexpr std::size_t delay = 128;  // the least distance back of a decided code
  static constexpr std::size_t batch = 64;   // codes decided at once

  explicit SearchEncoder(const SearchSettings& settings = SearchSettings{});

  // Samples on the unsigned 12-bit scale; the target the decoder should
  // rebuild is the sample - 2048.
  std::size_t encode(const Sample* samples, std::size_t count, std::uint8_t* codes) override;
  // Writes the held codes of the best path; the stream may then go on from
  // its end.
  std::size_t finish(std::uint8_t* codes) override;
  // The samples waiting for the look-ahead and the undecided codes.
  std::size_t max_held() const override { return delay + batch + max_look_ahead; }

  // The sum of squared differences between the targets and what the decoder
  // rebuilds from the best path so far (modulo 2^64): after finish(), that
  // of the codes written.
  std::uint64_t squared_error() const;

  bool uses_avx2() const { return kernels_->avx2; }

  // The state its later codes depend on, into `state` (whose storage is
  // reused).
  void export_state(SearchState& state) const;

 private:
  // Extends every state by its codes towards `target` (-2048..2047), merging
  // the candidates that reach the same state, ranks them with the look-ahead
  // over `count` later targets and keeps the best.
  void step(int target, const int* later, int count);
  template <int fixed_nearest>
  void expand(int target, const int* later, int count);
  // Ranks the `n` listed candidates by the look-ahead over `count` later
  // targets; their states are in look_signal_ and look_index_ already
  // unless `gather`.
  void rank(const std::uint16_t* list, std::size_t n, bool gather, const int* later, int count);
  // Chooses the survivors among the `n` listed candidates; true when they
  // fill the beam.
  bool select(const std::uint16_t* list, std::size_t n);
  // Writes the oldest `count` of the held codes of the best path into
  // `codes` and, when `prune`, drops the states that do not continue them.
  void decide(std::size_t count, std::uint8_t* codes, bool prune);

  SearchSettings settings_;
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
  std::vector<std::int32_t> c_signal_;
  std::vector<std::int32_t> c_step_index_;
  std::vector<std::uint32_t> c_cost_;
  std::vector<std::uint32_t> c_rank_;
  std::vector<std::uint16_t> c_origin_;  // the parent, and the code above it
  std::uint32_t least_cost_ = 0;         // of the candidates
  std::vector<std::uint16_t> chosen_;    // lists of candidates
  std::vector<std::uint16_t> link_;
  // The first candidate of each range of rank in select(), in whole blocks
  // of 16.
  std::array<std::uint16_t, 272> head_;
  std::vector<std::uint16_t> ranges_;  // the range of each listed candidate
  std::vector<std::uint32_t> look_;    // the look-ahead of listed candidates
  std::vector<std::int32_t> look_signal_;
  std::vector<std::int32_t> look_index_;
  std::uint32_t last_rank_ = 0;  // of the last survivor taken
  std::uint32_t widen_ = 4;      // the bound on the look-ahead's candidates, in eighths above it
  std::vector<std::uint64_t> keys_;
  std::uint32_t shift_ = 0;  // of the ranges of rank, from the last step

  // The states reached at this step, by a hash of the state: the stamp of
  // the step in the high bits, then the state, then the candidate.
  std::vector<std::uint32_t> slots_;
  std::uint32_t slot_mask_ = 0;
  std::uint32_t stamp_ = 0;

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
};
