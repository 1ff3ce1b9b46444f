// The look-ahead of the searching encoder: what a short greedy continuation
// from each candidate state would still cost. It runs for every candidate of
// every step, so it comes in portable C++ (search_look_ahead.cpp), in AVX2
// (search_look_ahead_avx2.cpp), in AVX-512 (search_look_ahead_avx512.cpp)
// and, for the page, in WebAssembly's SIMD128
// (search_look_ahead_simd128.cpp), with the same integer steps and the same
// costs; cpu_dispatch.h picks one.
#pragma once

#include <cstddef>
#include <cstdint>

namespace search_look_ahead {

// 8 candidate states at a time, one in each 32-bit slot of an AVX2
// register: what the nearest code over each of `count` targets costs from
// each, in squared error, and with `lift` the lesser of that and the cost of
// magnitude 4 first, with `climb` the lesser of those and the cost of
// magnitude 7 for the first two. `states` is a whole number of registers;
// slots past the candidates hold any valid state.
constexpr std::size_t per_register = 8;

void costs_portable(const std::int32_t* signals, const std::int32_t* step_indices,
                    std::size_t states, const int* targets, int count, bool lift,
                    std::uint32_t* costs, bool climb = false);
// Only where cpu_has_avx2().
void costs_avx2(const std::int32_t* signals, const std::int32_t* step_indices, std::size_t states,
                const int* targets, int count, bool lift, std::uint32_t* costs, bool climb = false);
// Only where cpu_has_avx512().
void costs_avx512(const std::int32_t* signals, const std::int32_t* step_indices, std::size_t states,
                  const int* targets, int count, bool lift, std::uint32_t* costs,
                  bool climb = false);
// Only in a build for WebAssembly with SIMD128 (cpu_has_simd128()).
void costs_simd128(const std::int32_t* signals, const std::int32_t* step_indices,
                   std::size_t states, const int* targets, int count, bool lift,
                   std::uint32_t* costs, bool climb = false);

// A form's loop over all states at one setting of `lift` and `climb`.
using AllStates = void (*)(const std::int32_t* signals, const std::int32_t* step_indices,
                           std::size_t states, const int* targets, int count, std::uint32_t* costs);

// What the vector forms share around their loops: no targets cost nothing,
// and the climb without the lift is the portable loop's, which that setting
// is for.
inline void costs_by_setting(AllStates lift_and_climb, AllStates lift_only, AllStates neither,
                             const std::int32_t* signals, const std::int32_t* step_indices,
                             std::size_t states, const int* targets, int count, bool lift,
                             std::uint32_t* costs, bool climb) {
  if (count == 0) {
    for (std::size_t i = 0; i < states; ++i) costs[i] = 0;
  } else if (climb && !lift) {
    costs_portable(signals, step_indices, states, targets, count, lift, costs, climb);
  } else {
    const AllStates loop = climb ? lift_and_climb : lift ? lift_only : neither;
    loop(signals, step_indices, states, targets, count, costs);
  }
}

}  // namespace search_look_ahead
