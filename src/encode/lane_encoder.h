// The greedy encoder over many stretches of one stream side by side.
//
// Each code waits for the one before it, so a single encoder cannot go much
// faster than one code per chain of dependent operations. But the encoder's
// state (predictor, step index) forgets where it started: two encoders fed
// the same samples from different states usually reach the same state after
// some hundreds of codes, and from then on write the same codes. So a long
// run of samples is cut into stretches, one per lane, and the lanes run in
// lockstep (in SIMD registers where the CPU has AVX2). Every lane but the
// first starts from a guessed state a warm-up before its stretch. Then, in
// order, each lane's state at the start of its stretch is compared with the
// true state there (where the lane before it ended). When they are equal the
// lane's codes are the greedy codes; when not, the reference encoder encodes
// the stretch again from the true state, a checkpoint at a time, until it
// reaches a state the lane also had at that checkpoint, or the stretch's end.
// The codes are those of the one-code-at-a-time loop, for every input; only
// the speed depends on the material.
//
// Where the lanes keep failing (exact constants, near-silence: the encoder
// alternates between two states there, and two encoders in opposite phase
// never meet), the encoder stops trying for a while and encodes one code at a
// time, doubling the pause after each failed try. That reference loop also
// notices a constant input that brought the state back to where it was two
// codes earlier: the two codes then repeat for as long as the input stays
// the same, and are written as a fill.
//
// Exactly periodic input (a tone whose period is a whole number of samples)
// keeps the lanes apart too: the encoder settles into a cycle of states, a
// few periods long, and lanes started elsewhere settle into other phases of
// it. The codes from a position on depend only on the state there and the
// samples from there, so when the reference loop reaches a state it had D
// codes earlier, and the samples from there repeat those of D codes earlier,
// the codes repeat too, whole D codes at a time, for as long as the samples
// do; and the state after them is the state it started from. The loop keeps,
// per block, the latest position of each state it passed (in a small table
// keyed by a hash of the state and the next four samples) to find such
// repeats.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "encode/code_encoder.h"
#include "encode/cpu_dispatch.h"
#include "encode/greedy_reference.h"

namespace lanes {

constexpr std::size_t lane_count = 32;        // two AVX2 registers of sixteen 16-bit lanes
constexpr std::size_t avx512_lanes = 64;      // two AVX-512 registers of thirty-two
constexpr std::size_t most_lanes = 64;        // the most lanes of any pass
constexpr std::size_t checkpoint_every = 64;  // codes between two saved lane states
constexpr std::size_t warmup = 4096;          // codes a lane encodes before its stretch

// One lockstep pass of all lanes, `lanes` of them (Kernels::lanes). Lane l
// starts from (predictor[l], index[l]) at sample first[l] (even) and encodes
// `steps` samples; it packs its codes into `out`, two to a byte, the code of
// sample q in the low nibble of byte q / 2 when q is even, else the high
// nibble. Lane 0 writes all its codes, the others only those after their
// first `warmup` steps. After every checkpoint_every steps (and at step 0)
// each lane's state is saved in `checkpoints`: for checkpoint c, `lanes`
// predictors, then `lanes` step indexes. `steps` and `warmup` are multiples
// of checkpoint_every.
struct Lockstep {
  const Sample* samples;
  std::uint8_t* out;
  std::size_t steps;
  std::size_t warmup;
  std::size_t lanes;
  std::uint32_t first[most_lanes];
  std::int32_t predictor[most_lanes];
  std::int32_t index[most_lanes];
  std::int16_t* checkpoints;  // (steps / checkpoint_every + 1) * 2 * lanes
};

// Plain integers, four lanes interleaved, for any multiple of four lanes.
void lockstep_portable(Lockstep& pass);
// Two AVX2 registers, lane_count lanes (lane_encoder_avx2.cpp); only where
// cpu_has_avx2().
void lockstep_avx2(Lockstep& pass);
// Two AVX-512 registers, avx512_lanes lanes (lane_encoder_avx512.cpp); only
// where cpu_has_avx512().
void lockstep_avx512(Lockstep& pass);

}  // namespace lanes

// Where the reference loop has been in the current block, to find repeats:
// for each of `size` slots, chosen by a hash of a state and the four samples
// after it, the latest even position with that state. A slot holds the
// position in bits 0..31, the state in bits 32..53 (the predictor's 16 bits,
// then the step index) and the block's stamp in bits 54..63, so that slots
// filled in earlier blocks never match.
class StateHistory {
 public:
  static constexpr std::size_t size = 4096;

  StateHistory() : slots_(size, 0) {}

  // Forgets the positions of the blocks before.
  void new_block() {
    quiet_until = 0;
    // Stamp 0 marks slots never filled; when the stamps wrap, all are cleared.
    stamp_ = (stamp_ + 1) & 0x3ff;
    if (stamp_ == 0) {
      std::fill(slots_.begin(), slots_.end(), 0);
      stamp_ = 1;
    }
  }

  // Bits 32..63 of a slot that holds `state` in this block.
  std::uint64_t tag(const AdpcmState& state) const {
    const auto key = std::uint32_t{static_cast<std::uint16_t>(state.predictor)} |
                     static_cast<std::uint32_t>(state.step_index & 0x3f) << 16;
    return std::uint64_t{stamp_ << 22 | key} << 32;
  }

  // The slot of the state whose tag is `tag`, followed by the four samples
  // at `next`. (With four samples, near-silence, where states and the next
  // sample often meet but the samples soon part, finds few false repeats.)
  std::uint64_t& slot(std::uint64_t tag, const Sample* next) {
    std::uint64_t four = 0;
    std::memcpy(&four, next, sizeof four);
    const std::uint64_t key = (tag ^ four) * 0x9e3779b97f4a7c15u;
    return slots_[key >> 52];
  }

  std::uint64_t repeated = 0;   // codes written as a repeat so far
  std::size_t quiet_until = 0;  // no repeat is looked for before this position of the block

 private:
  static_assert(size == std::size_t{1} << 12, "the hash keeps 12 bits");
  static_assert(4 * sizeof(Sample) == sizeof(std::uint64_t), "four samples in a word");
  std::vector<std::uint64_t> slots_;
  std::uint32_t stamp_ = 0;
};

// The reference loop over samples[from, to), from and to even, packing into
// `out` as LaneEncoder::encode does (byte from / 2 onwards), with constant
// runs written as a fill once the state repeats, and repeats of earlier codes
// of the block written as copies. A fill or a repeat that starts before `to`
// may go on up to `limit` (even, at least `to`); the loop returns where it
// stopped, between `to` and `limit`. The history is looked up and kept at the
// positions that are multiples of `watch_every` (a power of two, at least 2).
// Every code of the block before `from` must be in `out` already, and
// `history` must hold only positions before `from` that this loop passed in
// the same block, with their true states.
std::size_t encode_one_at_a_time(const Sample* samples, std::size_t from, std::size_t to,
                                 std::size_t limit, AdpcmState& state, std::uint8_t* out,
                                 StateHistory& history, std::size_t watch_every);

class LaneEncoder {
 public:
  // `warmup`, a multiple of lanes::checkpoint_every, is how many codes a lane
  // encodes before its stretch; a block the lanes take is at least 33 times
  // as long. The codes are the same for every value: a shorter one lets the
  // fuzz target reach the lanes with short streams.
  explicit LaneEncoder(EncodePath path = EncodePath::automatic, const AdpcmState& start = {},
                       std::size_t warmup = lanes::warmup);

  // Encodes `count` samples, count even, on the 12-bit scale 0..4095 (the
  // AVX2 lanes work in 16 bits), and writes count / 2 packed bytes (the
  // earlier code of each pair in the low nibble).
  void encode(const Sample* samples, std::size_t count, std::uint8_t* out);
  // Has now the room the lanes need for blocks of up to `count` samples, so
  // that encoding those allocates nothing.
  void reserve(std::size_t count);

  // One code, from the state the codes so far left.
  std::uint8_t encode_one(Sample x);

  AdpcmState state() const { return state_; }
  bool uses_avx2() const { return kernels_->avx2; }
  bool uses_avx512() const { return kernels_->avx512; }

  // What the encoder did so far, for the benchmarks and the tests: codes
  // encoded by the lanes and kept, codes encoded again from the true state,
  // codes encoded one at a time because the lanes were paused or the block
  // was short. `repeated` counts the codes, among the repaired and the
  // single ones, that were written as a repeat of earlier codes.
  struct Counts {
    std::uint64_t kept = 0;
    std::uint64_t repaired = 0;
    std::uint64_t single = 0;
    std::uint64_t repeated = 0;
  };
  const Counts& counts() const { return counts_; }

 private:
  void encode_in_lanes(const Sample* samples, std::size_t count, std::uint8_t* out);

  bool lanes_;
  const Kernels* kernels_;
  AdpcmState state_;
  std::size_t warmup_;
  Counts counts_;
  std::size_t pause_ = 0;  // blocks still to encode one code at a time
  std::size_t next_pause_ = 1;
  bool probe_next_ = true;  // whether the next block the lanes take starts with a probe
  std::vector<std::int16_t> checkpoints_;
  StateHistory history_;
};
