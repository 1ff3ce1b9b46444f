#include "encode/search_look_ahead.h"

#include <algorithm>

#include "format/adpcm.h"

namespace search_look_ahead {

// The continuation of one state over `count` targets: each code the nearest
// of the eight moves in the target's direction (the lower magnitude on a
// tie), chosen before clamping; with `lift`, the cheaper of that and the
// continuation whose first code is the smallest lifting move (magnitude 4).
// With s the step, the moves are s/8 plus s, s/2 and s/4 by the magnitude's
// bits, increasing in the magnitude, so the nearest is the number of
// midpoints between neighbours that |d| passes.
void costs_portable(const std::int32_t* signals, const std::int32_t* step_indices,
                    std::size_t states, const int* targets, int count, bool lift,
                    std::uint32_t* costs, bool climb) {
  // The continuations: the nearest codes alone, magnitude 4 first, and two
  // of magnitude 7 first.
  int firsts[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};
  int ways = 1;
  if (lift) firsts[ways++][0] = 4;
  if (climb) firsts[ways][0] = firsts[ways][1] = 7, ++ways;
  for (std::size_t c = 0; c < states; ++c) {
    std::uint32_t least = UINT32_MAX;
    for (int way = 0; way < ways; ++way) {
      int signal = signals[c];
      int index = step_indices[c];
      std::uint32_t sum = 0;
      for (int j = 0; j < count; ++j) {
        const int x = targets[j];
        const int s = step_table[static_cast<std::size_t>(index)];
        const int e = s >> 3;
        const int q = s >> 2;
        const int h = s >> 1;
        const int d = x - signal;
        const int a2 = 2 * (d < 0 ? -d : d);
        const int nearest = (a2 > 2 * e + q) + (a2 > 2 * e + q + h) + (a2 > 2 * e + 2 * h + q) +
                            (a2 > 2 * e + h + q + s) + (a2 > 2 * e + 2 * s + q) +
                            (a2 > 2 * e + 2 * s + q + h) + (a2 > 2 * e + 2 * s + 2 * h + q);
        const int m = j < 2 && firsts[way][j] >= 0 ? firsts[way][j] : nearest;
        const int move = step_move(s, m);
        signal = clamp_signal(d < 0 ? signal - move : signal + move);
        const int error = x - signal;
        sum += static_cast<std::uint32_t>(error * error);
        index = next_step_index(index, m);
      }
      least = std::min(least, sum);
    }
    costs[c] = least;
  }
}

}  // namespace search_look_ahead
