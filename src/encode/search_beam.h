// What the beam's files share (search_beam.cpp, search_select.cpp): how a
// state and a candidate's order of survival are packed, and the padding of
// the look-ahead's registers. Not for use outside the searching encoder.
#pragma once

#include <cstddef>
#include <cstdint>

#include "encode/search_look_ahead.h"
#include "format/adpcm.h"

namespace search_beam {

inline constexpr int state_bits = 18;  // 6 bits of step index, 12 of signal
// The table of the states reached in a step holds in each slot the latest
// candidate whose state falls there; a slot counts only when that candidate
// is of this step and has the state looked for, so the table is never
// cleared: only the states of the last step's candidates are forgotten.
// A state with its slot above it (search_expand.h) is never this.
inline constexpr std::uint32_t no_state = UINT32_MAX;
// A candidate this far behind the least cost is dropped: it keeps every
// cost, plus one error and a weighted look-ahead, within 32 bits.
inline constexpr std::uint32_t cost_limit = 1u << 30;

constexpr std::uint32_t state_of(int signal, int step_index) {
  return static_cast<std::uint32_t>(step_index) << 12 |
         static_cast<std::uint32_t>(signal - min_signal);
}

// The order of survival: the lower rank first, and between equal ranks the
// lower state, so that no two candidates compare equal and the survivors do
// not depend on the order in which they were found.
constexpr int signal_of(std::uint32_t state) {
  return static_cast<int>(state & 4095) + min_signal;
}

constexpr int step_index_of(std::uint32_t state) {
  return static_cast<int>(state >> 12);
}

constexpr std::uint64_t key_of(std::uint32_t rank, std::uint32_t state) {
  return std::uint64_t{rank} << state_bits | state;
}

// A count of candidates rounded up to whole registers of the look-ahead.
inline std::size_t padded(std::size_t count) {
  const std::size_t per_register = search_look_ahead::per_register;
  return (count + per_register - 1) / per_register * per_register;
}

}  // namespace search_beam
