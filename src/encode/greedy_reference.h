// The greedy encoder, the format's own: each code's bits are set one at a
// time from the difference between the sample and the encoder's predictor.
// It defines the codes of the default conversion; the lanes are tested
// against it. The format's arithmetic is in format/adpcm.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "format/adpcm.h"

// What a decoder of the code stream so far would hold. The predictor is the
// decoder's signal plus 2047, one below mid_scale: it starts at 2047, where
// the hardware starts at 0, so that silence (mid_scale, 2048) lies just
// above it, and the format's codes of silence alternate 0 and 8. It is never
// clamped: each code moves it at most an eighth of the largest step (194)
// past the sample, so it stays within -194..4289.
struct AdpcmState {
  std::int16_t predictor = mid_scale - 1;
  std::int16_t step_index = 0;
};

// Encodes one sample on the unsigned 12-bit scale (0..4095) and
// returns its 4-bit code. Bit 3 is the sign (the predictor goes down), bit 2
// a whole step, bit 1 half a step, bit 0 a quarter; an eighth is always added.
// This is the encoder as the format defines it, one greedy test per bit; the
// conversion uses the equivalent GreedyStep below.
std::uint8_t encode_sample(AdpcmState& state, int x);

// The same encoder without a branch that depends on the sample.
//
// With s the step size, the greedy bits of encode_sample move the
// predictor by move[m] = s/8 + (bit 2: s) + (bit 1: s/2) + (bit 0: s/4) for
// the magnitude m = 0..7, and move[] is strictly increasing in m (s/4 is at
// least 4, s > s/2 + s/4, s/2 >= 2 * (s/4)). Bit 2 is set when |x - P|
// reaches move[4]; bit 1 then compares with move[6] or move[2], bit 0 with
// the next entry: a binary search, so m is the largest magnitude whose move
// |x - P| reaches (0 when it reaches none), the same in both directions.
//
// For each step index the table holds, per magnitude, the move together with
// the magnitude and the table row of the next step index, packed into one
// 64-bit entry. The search is written as a tree of seven selections that
// compile to conditional moves: three levels deep, each code depends on the
// one before only through that chain, and nothing waits on a mispredicted branch.
namespace greedy_table {

constexpr int row_size = 8;  // entries per step index, one per magnitude
constexpr int magnitude_shift = 32;
constexpr int next_row_shift = 40;

using Table = std::array<std::uint64_t, std::size_t{step_count} * row_size>;

// Entry m of the row of step index i: the move in bits 0..31, m in bits
// 32..39, and from bit 40 where the row of the step index after the code
// starts (8 times i + index_adjust[m], kept within 0..48).
constexpr Table build_table() {
  Table built{};
  for (int index = 0; index < step_count; ++index) {
    const int s = step_table[index];
    for (int m = 0; m < row_size; ++m) {
      const int move = step_move(s, m);
      const int next = next_step_index(index, m);
      built[index * row_size + m] = std::uint64_t(move) | std::uint64_t(m) << magnitude_shift |
                                    std::uint64_t(next * row_size) << next_row_shift;
    }
  }
  return built;
}

inline constexpr Table table = build_table();

constexpr std::int32_t move_of(std::uint64_t entry) {
  return static_cast<std::int32_t>(entry & 0xffffffffu);
}

// `taken` when `condition` holds, else `other`. The condition is a coin toss
// on real sound, and saying so keeps the compiler from turning the selection
// (or the load of `other`) into a branch: it emits a conditional move.
inline std::uint64_t select(bool condition, std::uint64_t taken, std::uint64_t other) {
#if defined(__GNUC__)
  return __builtin_expect_with_probability(condition, true, 0.5) ? taken : other;
#else
  return condition ? taken : other;
#endif
}

// The encoder state as the conversion loop keeps it: the predictor and the
// position of the step index's row in the table.
class GreedyStep {
 public:
  explicit GreedyStep(const AdpcmState& state)
      : predictor_(state.predictor), row_(std::size_t(state.step_index) * row_size) {}

  AdpcmState state() const {
    return {static_cast<std::int16_t>(predictor_), static_cast<std::int16_t>(row_ / row_size)};
  }

  std::uint8_t encode(int x) {
    const std::uint64_t* e = table.data() + row_;
    const bool down = x < predictor_;
    const int a = down ? predictor_ - x : x - predictor_;
    const auto reaches = [a](std::uint64_t entry) { return a >= move_of(entry); };
    const std::uint64_t e01 = select(reaches(e[1]), e[1], e[0]);
    const std::uint64_t e23 = select(reaches(e[3]), e[3], e[2]);
    const std::uint64_t e45 = select(reaches(e[5]), e[5], e[4]);
    const std::uint64_t e67 = select(reaches(e[7]), e[7], e[6]);
    const std::uint64_t e03 = select(reaches(e[2]), e23, e01);
    const std::uint64_t e47 = select(reaches(e[6]), e67, e45);
    const std::uint64_t chosen = select(reaches(e[4]), e47, e03);
    const int move = move_of(chosen);
    predictor_ = down ? predictor_ - move : predictor_ + move;
    row_ = static_cast<std::size_t>(chosen >> next_row_shift);
    return static_cast<std::uint8_t>((chosen >> magnitude_shift & 7) | std::uint32_t(down) << 3);
  }

 private:
  int predictor_;
  std::size_t row_;
};

}  // namespace greedy_table

using greedy_table::GreedyStep;

// One code with GreedyStep, from and back into `state`.
inline std::uint8_t greedy_step(AdpcmState& state, int x) {
  GreedyStep step(state);
  const std::uint8_t code = step.encode(x);
  state = step.state();
  return code;
}
