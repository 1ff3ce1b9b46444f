// An encoder that searches for the codes the machine rebuilds best.
//
// Any sequence of 4-bit codes is a valid stream; the greedy encoder takes,
// for each sample, the code its own predictor suggests. The machine's decoder
// starts at 0, clamps its signal at -2048..2047 and follows whatever codes it
// is given, so the codes can instead be chosen for what it rebuilds: this
// encoder keeps a beam of decoder states (signal, step index), each with the
// sum of squared differences between the target and the signal rebuilt on
// its way there, and extends every state by the two codes that land nearest
// the next target and by the largest move towards it. States that two paths
// reach are merged, keeping the cheaper path, and the cheapest states survive.
//
// A code is decided once it lies `lag` codes back: it is the one on the
// path of the best state, and the states that do not descend from it are
// dropped, so that every survivor continues the codes already written.
// Memory is fixed by the width and the lag, whatever the length of the
// stream. Everything is integer arithmetic with ties broken by the state and
// the path, so the codes are the same on every platform and for every way
// the stream is cut into blocks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "encode/code_encoder.h"
#include "format/adpcm.h"

namespace search_model {

// The decoder as the search applies it. For one step index, the 16 codes
// move the signal by 16 amounts that are strictly increasing in this order:
// the falls by magnitude 7 down to 0, then the rises by magnitude 0 to 7
// (each move is s/8 + (bit 2: s) + (bit 1: s/2) + (bit 0: s/4), strictly
// increasing in the magnitude). Rank k stands for the code code_of_rank[k].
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
      const int m = code & 7;
      const int move = s / 8 + (m & 4 ? s : 0) + (m & 2 ? s / 2 : 0) + (m & 1 ? s / 4 : 0);
      int next = index + index_adjust[code];
      if (next < 0) next = 0;
      if (next > step_count - 1) next = step_count - 1;
      const int k = rank_of_code(code);
      built[index].offset[k] = static_cast<std::int16_t>(code & 8 ? -move : move);
      built[index].next_index[k] = static_cast<std::uint8_t>(next);
    }
  }
  return built;
}

inline constexpr Table table = build_table();

constexpr int min_signal = -2048;
constexpr int max_signal = 2047;

constexpr int clamp_signal(int signal) {
  return signal < min_signal ? min_signal : signal > max_signal ? max_signal : signal;
}

// One code applied to a decoder state, as the search sees it.
inline AdpcmDecoderState apply_code(const AdpcmDecoderState& state, std::uint8_t code) {
  const Row& row = table[static_cast<std::size_t>(state.step_index)];
  const auto k = static_cast<std::size_t>(rank_of_code(code & 15));
  return {static_cast<std::int16_t>(clamp_signal(state.signal + row.offset[k])),
          static_cast<std::int16_t>(row.next_index[k])};
}

}  // namespace search_model

class SearchEncoder final : public CodeEncoder {
 public:
  static constexpr std::size_t default_width = 48;  // states kept per sample
  static constexpr int default_nearest = 2;         // codes tried per state, nearest the target
  static constexpr std::size_t lag = 31;            // codes held back

  // Keeps `width` states (1..256) and extends each by its `nearest` codes
  // (1..15) and the largest move towards the target.
  explicit SearchEncoder(std::size_t width = default_width, int nearest = default_nearest);

  // Samples on the unsigned 12-bit scale; the target the decoder should
  // rebuild is the sample - 2048.
  std::size_t encode(const Sample* samples, std::size_t count, std::uint8_t* codes) override;
  // Writes the held codes of the best path; the stream may then go on from
  // its end.
  std::size_t finish(std::uint8_t* codes) override;
  std::size_t max_held() const override { return lag; }

  // The sum of squared differences between the targets and what the decoder
  // rebuilds from the best path so far (modulo 2^64): after finish(), that
  // of the codes written.
  std::uint64_t squared_error() const { return offset_; }

 private:
  // The last 32 codes of a path, the latest in the low nibble of `recent`.
  struct Path {
    std::uint64_t recent;
    std::uint64_t older;
  };

  // A decoder state at the current sample, with the cost of its path above
  // the best state's (below 2^30: all states share their paths up to `lag`
  // codes back, so their costs differ only by the errors of the last lag + 1
  // samples, each below 2^24).
  struct Node {
    Path path;
    std::uint32_t cost;
    std::int16_t signal;
    std::uint8_t step_index;
  };

  // Extends every state by its codes towards `target` (-2048..2047), merging
  // the candidates that reach the same state, and keeps the best `width`.
  void step(int target);
  template <int fixed_nearest>
  void expand(int target);
  void select();
  // Keeps the states whose code `lag` back is `code`.
  void keep_descendants(std::uint8_t code);
  static Path extended(const Path& path, std::uint8_t code);
  static bool lower(const Path& a, const Path& b);

  std::size_t width_;
  int nearest_;
  std::vector<Node> nodes_;  // the survivors
  std::size_t best_ = 0;     // the survivor of least cost (lowest state on a tie)
  std::vector<Node> next_;   // the survivors being chosen
  // One extension of a survivor, the parent's position in nodes_ and the code.
  struct Candidate {
    std::uint32_t cost;
    std::uint32_t state;
    std::uint16_t parent;
    std::uint8_t code;
  };
  std::vector<Candidate> candidates_;  // the extensions, one per state reached
  std::size_t candidate_count_ = 0;
  std::uint32_t least_cost_ = 0;      // of the candidates
  std::uint32_t most_cost_ = 0;       // at least that of any candidate
  std::vector<std::uint16_t> taken_;  // candidates that survive for their cost
  std::vector<std::uint64_t> keys_;   // those in the boundary's cost range
  // For each state, step index << 12 | (signal + 2048): the position of its
  // candidate in the low bits, valid when the high bits equal `stamp_`.
  std::vector<std::uint32_t> slots_;
  std::uint32_t stamp_ = 0;
  std::size_t held_ = 0;      // codes on the paths not yet written
  std::uint64_t offset_ = 0;  // the best state's cost, from the start
};
