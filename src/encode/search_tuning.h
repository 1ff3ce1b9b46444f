// The knobs of the search, for the benchmarks and the tests. The program
// runs the search at these defaults (SearchEncoder's plain constructor);
// bench/quality.cpp sweeps them to show what each is worth, and the tests
// set them to show that each path and each knob writes the codes it should.
#pragma once

#include <cstddef>

// Each is clamped into its range.
struct SearchTuning {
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
};
