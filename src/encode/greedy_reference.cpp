#include "encode/greedy_reference.h"

#include <cstddef>

// The format's greedy test, one bit at a time, from the whole step down to
// the quarter: with an eighth of a step always moved, bit b is set when the
// sample lies at least as far from the predictor as the move with b and the
// bits already set (s/8 + each of their terms), in the code's direction. A
// sample equal to the predictor goes up.
std::uint8_t encode_sample(AdpcmState& state, int x) {
  const int s = step_table[static_cast<std::size_t>(state.step_index)];
  const bool down = x < state.predictor;
  const int distance = down ? state.predictor - x : x - state.predictor;
  int magnitude = 0;
  if (distance >= step_move(s, 4)) magnitude = 4;
  if (distance >= step_move(s, magnitude | 2)) magnitude |= 2;
  if (distance >= step_move(s, magnitude | 1)) magnitude |= 1;
  const int move = step_move(s, magnitude);
  state.predictor =
      static_cast<std::int16_t>(down ? state.predictor - move : state.predictor + move);
  const int code = magnitude | (down ? 8 : 0);
  state.step_index = static_cast<std::int16_t>(next_step_index(state.step_index, code));
  return static_cast<std::uint8_t>(code);
}
