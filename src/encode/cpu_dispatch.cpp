/*
 * Picks the table of inner-loop functions an encoder runs, from the path asked for, what the build
 * compiled in and what the CPU reports. The tables are constants, so the reference kernels_for()
 * returns stays valid for the whole run. Wider instruction sets are tried first, and whatever
 * matches none ends at the portable table, which needs no check.
 */
#include "encode/cpu_dispatch.h"

#include "encode/lane_encoder.h"
#include "encode/search_expand.h"
#include "encode/search_look_ahead.h"
#include "encode/search_order.h"
#include "encode/search_partition.h"

namespace {

// The entries follow the order of the fields in Kernels, here and in the tables below: two bools
// swapped would still compile.
constexpr Kernels portable_kernels{lanes::lockstep_portable,
                                   search_look_ahead::costs_portable,
                                   search_partition::split_portable,
                                   search_expand::tries_portable,
                                   nullptr,
                                   false,
                                   false,
                                   lanes::lane_count,
                                   false};
#if defined(ZELK_AVX2_BUILD)
constexpr Kernels avx2_kernels{lanes::lockstep_avx2,
                               search_look_ahead::costs_avx2,
                               search_partition::split_avx2,
                               search_expand::tries_avx2,
                               nullptr,
                               true,
                               false,
                               lanes::lane_count,
                               false};
#endif
#if defined(ZELK_AVX512_BUILD)
// Split and tries are the AVX2 functions, so this table may be handed out only where the CPU has
// AVX2 as well.
constexpr Kernels avx512_kernels{lanes::lockstep_avx512,
                                 search_look_ahead::costs_avx512,
                                 search_partition::split_avx2,
                                 search_expand::tries_avx2,
                                 search_order::sort_avx512,
                                 true,
                                 true,
                                 lanes::avx512_lanes,
                                 false};
#endif
#if defined(ZELK_SIMD128_BUILD)
// The lockstep pass stays portable, and so does its lane count.
constexpr Kernels simd128_kernels{lanes::lockstep_portable,
                                  search_look_ahead::costs_simd128,
                                  search_partition::split_simd128,
                                  search_expand::tries_simd128,
                                  nullptr,
                                  false,
                                  false,
                                  lanes::lane_count,
                                  true};
#endif

}  // namespace

bool cpu_has_avx2() {
#if defined(ZELK_AVX2_BUILD)
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
#else
  return false;
#endif
}

bool cpu_has_avx512() {
#if defined(ZELK_AVX512_BUILD)
  static const bool has = [] {
    __builtin_cpu_init();
    return cpu_has_avx2() && __builtin_cpu_supports("avx512f") != 0 &&
           __builtin_cpu_supports("avx512bw") != 0;
  }();
  return has;
#else
  return false;
#endif
}

const Kernels& kernels_for(EncodePath path) {
#if defined(ZELK_AVX512_BUILD)
  if ((path == EncodePath::automatic || path == EncodePath::avx512) && cpu_has_avx512()) {
    return avx512_kernels;
  }
#endif
#if defined(ZELK_AVX2_BUILD)
  // avx512 is accepted here too, for a CPU that failed the test above; portable and single match
  // neither test and fall through.
  if ((path == EncodePath::automatic || path == EncodePath::avx2 || path == EncodePath::avx512) &&
      cpu_has_avx2()) {
    return avx2_kernels;
  }
#elif defined(ZELK_SIMD128_BUILD)
  // An explicit avx2 or avx512 gets the portable table in this build.
  if (path == EncodePath::automatic) return simd128_kernels;
#else
  (void)path;
#endif
  return portable_kernels;
}
