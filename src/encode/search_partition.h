// The split of a step's candidates before the look-ahead: those whose cost
// lies within the bound are ranked first, the others only if those fall
// short of the beam (search_beam.cpp). It runs over every candidate of every
// step, so it comes in portable C++ (search_partition.cpp), in AVX2
// (search_partition_avx2.cpp) and, for the page, in WebAssembly's SIMD128
// (search_partition_simd128.cpp), with the same lists; cpu_dispatch.h picks
// one.
#pragma once

#include <cstddef>
#include <cstdint>

namespace search_partition {

// The candidates, and where the split writes. The least cost is found
// here, in the same pass as the candidates' costs are read.
struct Split {
  const std::uint32_t* costs;
  const std::uint32_t* states;  // step index << 12 | signal + 2048
  std::size_t count;
  std::uint32_t least;  // written: the least of the costs
  std::uint32_t bound;  // on the cost above the least of those in front
  std::uint32_t limit;  // the others below it are the rest, those above dropped
  // In the order of the candidates: those in front, with their signals and
  // step indices unpacked beside, and the rest. Each may be written up to 8 entries
  // past its count (so `front` must not reach `rest` by then).
  std::int32_t* front_signals;
  std::int32_t* front_step_indices;
  std::uint16_t* front;
  std::uint16_t* rest;
  std::size_t in_front;
  std::size_t in_rest;
};

void split_portable(Split& split);
// Only where cpu_has_avx2().
void split_avx2(Split& split);
// Only in a build for WebAssembly with SIMD128 (cpu_has_simd128()).
void split_simd128(Split& split);

}  // namespace search_partition
