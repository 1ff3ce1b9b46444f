// The tables of the searching encoder: the machine's decoder as the search
// applies it, with the codes in the order of their moves, and for the usual
// counts of nearest codes the sums that find the nearest ones. All are built
// at compile time from format/adpcm.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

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

// For the usual counts of nearest codes n, the sums off[k] + off[k + n]
// of each row: the n nearest ranks to a difference d are consecutive, and
// the window starting at k + 1 is nearer than the one at k exactly when
// d - off[k] > off[k + n] - d, that is when the sum is below 2d. The sums
// rise with k, so the window starts at the number of sums below 2d. The
// entries past the last window are above any 2d.
struct Windows {
  alignas(32) std::int16_t sum[step_count][16];
};

constexpr Windows make_windows(int n) {
  Windows w{};
  for (int index = 0; index < step_count; ++index) {
    const Row& row = table[static_cast<std::size_t>(index)];
    for (std::size_t k = 0; k < 16; ++k) {
      const std::size_t other = k + static_cast<std::size_t>(n);
      w.sum[index][k] = other < 16 ? static_cast<std::int16_t>(row.offset[k] + row.offset[other])
                                   : std::int16_t{32767};
    }
  }
  return w;
}

inline constexpr Windows windows_of_2 = make_windows(2);
inline constexpr Windows windows_of_3 = make_windows(3);

}  // namespace search_model
