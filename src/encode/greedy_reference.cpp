#include "encode/greedy_reference.h"

#include <cstddef>

std::uint8_t encode_sample_reference(AdpcmState& state, int x) {
  const int s = step_table[static_cast<std::size_t>(state.step_index)];
  int p = state.predictor;
  int code = 0;
  if (x < p) {
    code = 8;
    p -= s / 8;
    if (p - s >= x) {
      code += 4;
      p -= s;
    }
    if (p - s / 2 >= x) {
      code += 2;
      p -= s / 2;
    }
    if (p - s / 4 >= x) {
      code += 1;
      p -= s / 4;
    }
  } else {
    p += s / 8;
    if (p + s <= x) {
      code += 4;
      p += s;
    }
    if (p + s / 2 <= x) {
      code += 2;
      p += s / 2;
    }
    if (p + s / 4 <= x) {
      code += 1;
      p += s / 4;
    }
  }
  state.predictor = static_cast<std::int16_t>(p);
  state.step_index = static_cast<std::int16_t>(next_step_index(state.step_index, code));
  return static_cast<std::uint8_t>(code);
}
