// The one place that chooses code by the CPU. The encoders' inner loops come
// in portable C++ and, where the build targets x86-64 with GCC or Clang, in
// AVX2, compiled function by function so that the rest of the program runs
// on any x86-64. Each encoder asks here once, when it is made, for the
// kernels of its path, and from then on calls them through the table; every
// kernel of one kind writes the same codes. The preparation's weighted sum
// (convert/weighted_sum.h) is picked by cpu_has_avx2() too, once a stage.
// The two 16-way comparisons of the
// search that SSE2 does in one step are chosen by the compiler, as every
// x86-64 has SSE2.
//
// WebAssembly has no such choice at run time: a module with SIMD128
// instructions does not even load in a browser without them. So the page
// is built twice, with and without SIMD128 (-msimd128), and loads the one
// the browser takes; the SIMD128 build's automatic path runs the search's
// SIMD128 kernels (look-ahead, split and tries) and comparisons, with the
// same codes.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__wasm_simd128__)
#include <wasm_simd128.h>
#define ZELK_SIMD128_BUILD 1
#endif

// Where the AVX2 kernels are compiled (not on other CPUs, nor in WebAssembly).
#if defined(__x86_64__) && defined(__GNUC__)
#define ZELK_AVX2_BUILD 1
#define ZELK_AVX2 __attribute__((target("avx2")))
// The greedy encoder's lanes also come in AVX-512 (F and BW).
#define ZELK_AVX512_BUILD 1
#define ZELK_AVX512 __attribute__((target("avx2,avx512f,avx512bw")))
#endif

// The ways the encoders compute their codes: each gives the same codes.
enum class EncodePath {
  automatic,  // AVX2 where the CPU has it, SIMD128 in a build for it;
              // elsewhere portable code, and
              // the greedy encoder one code at a time (its lanes are not
              // faster than one chain there)
  portable,   // portable code: the greedy encoder's lanes in plain integers
  avx2,       // AVX2 (portable code where the CPU or the build lacks it)
  avx512,     // the greedy encoder's lanes and the search's look-ahead in
              // AVX-512, the rest as avx2 (as
              // avx2 where the CPU or the build lacks AVX-512); what
              // automatic takes where the CPU has it
  single,     // the greedy encoder without lanes, one code at a time; the
              // search as portable
};

// Whether this build and this CPU run AVX2 code; the CPU is asked once.
bool cpu_has_avx2();
// The same for AVX-512 F and BW (and AVX2).
bool cpu_has_avx512();
// Whether this is a WebAssembly build with SIMD128, whose automatic path
// runs the SIMD128 kernels.
constexpr bool cpu_has_simd128() {
#if defined(ZELK_SIMD128_BUILD)
  return true;
#else
  return false;
#endif
}

namespace lanes {
struct Lockstep;
}
namespace search_partition {
struct Split;
}
namespace search_expand {
struct Expansion;
}

// The kernels of one path.
struct Kernels {
  // One lockstep pass of the greedy encoder's lanes (lane_encoder.h).
  void (*lockstep)(lanes::Lockstep& pass);
  // The search's look-ahead costs (search_look_ahead.h).
  void (*look_ahead)(const std::int32_t* signals, const std::int32_t* step_indices,
                     std::size_t states, const int* targets, int count, bool lift,
                     std::uint32_t* costs, bool climb);
  // The search's split of its candidates by cost (search_partition.h).
  void (*split)(search_partition::Split& split);
  // The search's tries of a step (search_expand.h).
  void (*expand)(search_expand::Expansion& expansion);
  // The sort of the keys of the search's candidates (search_order.h);
  // null where select() finds their order by ranges of rank.
  void (*sort_keys)(std::uint64_t* keys, std::size_t count);
  bool avx2;
  bool avx512;        // the lockstep pass, the look-ahead and the sort in AVX-512
  std::size_t lanes;  // the lockstep pass's lanes
  bool simd128;       // the search's kernels in WebAssembly's SIMD128
};

// The AVX-512 lanes for automatic and avx512 where cpu_has_avx512(), else
// the AVX2 kernels for those and avx2 where cpu_has_avx2(), else the
// portable ones. The search's kernels are the AVX2 ones with either, but
// for the look-ahead and the sort of the keys, in AVX-512 with the AVX-512
// lanes. In a
// build for WebAssembly with SIMD128 (cpu_has_simd128()), the SIMD128
// kernels of the search for automatic.
const Kernels& kernels_for(EncodePath path);

// The number of the 16 entries at `sums` (aligned to 16 bytes) below
// `bound`, where every entry below it comes before every other.
inline int count_below(const std::int16_t* sums, std::int16_t bound) {
#if defined(__SSE2__)
  // The entries below are the lowest ones: count them from a mask.
  const __m128i t = _mm_set1_epi16(bound);
  const __m128i low_half = _mm_load_si128(reinterpret_cast<const __m128i*>(sums));
  const __m128i high_half = _mm_load_si128(reinterpret_cast<const __m128i*>(sums + 8));
  const int mask = _mm_movemask_epi8(
      _mm_packs_epi16(_mm_cmplt_epi16(low_half, t), _mm_cmplt_epi16(high_half, t)));
  return __builtin_ctz(~static_cast<unsigned>(mask));
#elif defined(ZELK_SIMD128_BUILD)
  const v128_t t = wasm_i16x8_splat(bound);
  const v128_t low_half = wasm_v128_load(sums);
  const v128_t high_half = wasm_v128_load(sums + 8);
  const std::uint32_t mask = wasm_i8x16_bitmask(
      wasm_i8x16_narrow_i16x8(wasm_i16x8_lt(low_half, t), wasm_i16x8_lt(high_half, t)));
  return __builtin_ctz(~mask);
#else
  int below = 0;
  for (int k = 0; k < 16; ++k) below += sums[k] < bound;
  return below;
#endif
}

// A bit for each of the 16 entries at `heads` that is not 0xffff, entry k
// in bit k.
inline std::uint64_t filled_bits(const std::uint16_t* heads) {
#if defined(__SSE2__)
  const __m128i empty = _mm_set1_epi16(-1);
  const __m128i low_half = _mm_loadu_si128(reinterpret_cast<const __m128i*>(heads));
  const __m128i high_half = _mm_loadu_si128(reinterpret_cast<const __m128i*>(heads + 8));
  const int empties = _mm_movemask_epi8(
      _mm_packs_epi16(_mm_cmpeq_epi16(low_half, empty), _mm_cmpeq_epi16(high_half, empty)));
  return static_cast<std::uint64_t>(~empties & 0xffff);
#elif defined(ZELK_SIMD128_BUILD)
  const v128_t empty = wasm_i16x8_splat(-1);
  const v128_t low_half = wasm_v128_load(heads);
  const v128_t high_half = wasm_v128_load(heads + 8);
  const std::uint32_t empties = wasm_i8x16_bitmask(
      wasm_i8x16_narrow_i16x8(wasm_i16x8_eq(low_half, empty), wasm_i16x8_eq(high_half, empty)));
  return static_cast<std::uint64_t>(~empties & 0xffff);
#else
  std::uint64_t bits = 0;
  for (std::size_t k = 0; k < 16; ++k) bits |= std::uint64_t{heads[k] != 0xffff} << k;
  return bits;
#endif
}

// Sets the 16 entries at `heads` to 0xffff: a few stores, where a fill of
// a few hundred bytes becomes a string operation that is slow to start.
inline void empty_heads(std::uint16_t* heads) {
#if defined(__SSE2__)
  const __m128i empty = _mm_set1_epi16(-1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(heads), empty);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(heads + 8), empty);
#else
  for (std::size_t k = 0; k < 16; ++k) heads[k] = 0xffff;
#endif
}
