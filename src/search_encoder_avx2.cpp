// The look-ahead of the searching encoder in AVX2 registers: eight
// candidate states a register, the same integer steps as the portable loop.
// Compiled for AVX2 function by function and run only where the CPU has it.
#include "search_encoder.h"

#if defined(__x86_64__) && defined(__GNUC__)

#include <immintrin.h>

#define ZELK_AVX2 __attribute__((target("avx2")))

bool search_avx2_available() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

namespace search_look_ahead {

namespace {

struct Steps {
  alignas(32) std::int32_t size[step_count];
};

constexpr Steps make_steps() {
  Steps made{};
  for (int i = 0; i < step_count; ++i) made.size[i] = step_table[static_cast<std::size_t>(i)];
  return made;
}

constexpr Steps steps = make_steps();

}  // namespace

ZELK_AVX2 void costs_avx2(const std::int32_t* signals, const std::int32_t* step_indices,
                          std::size_t states, const int* targets, int count, std::uint32_t* costs) {
  const __m256i low = _mm256_set1_epi32(search_model::min_signal);
  const __m256i high = _mm256_set1_epi32(search_model::max_signal);
  const __m256i last_index = _mm256_set1_epi32(step_count - 1);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i four = _mm256_set1_epi32(4);
  const __m256i six = _mm256_set1_epi32(6);
  const __m256i one = _mm256_set1_epi32(1);
  for (std::size_t at = 0; at < states; at += lanes) {
    __m256i signal = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(signals + at));
    __m256i index = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(step_indices + at));
    __m256i sum = zero;
    for (int j = 0; j < count; ++j) {
      const __m256i x = _mm256_set1_epi32(targets[j]);
      const __m256i s = _mm256_i32gather_epi32(steps.size, index, 4);
      const __m256i e = _mm256_srai_epi32(s, 3);
      const __m256i q = _mm256_srai_epi32(s, 2);
      const __m256i h = _mm256_srai_epi32(s, 1);
      const __m256i d = _mm256_sub_epi32(x, signal);
      const __m256i a2 = _mm256_slli_epi32(_mm256_abs_epi32(d), 1);
      // The midpoints between neighbouring moves, each twice over.
      const __m256i e2q = _mm256_add_epi32(_mm256_add_epi32(e, e), q);
      const __m256i h2 = _mm256_add_epi32(h, h);
      const __m256i s2 = _mm256_add_epi32(s, s);
      const __m256i m01 = e2q;
      const __m256i m12 = _mm256_add_epi32(e2q, h);
      const __m256i m23 = _mm256_add_epi32(e2q, h2);
      const __m256i m34 = _mm256_add_epi32(m12, s);
      const __m256i m45 = _mm256_add_epi32(e2q, s2);
      const __m256i m56 = _mm256_add_epi32(m45, h);
      const __m256i m67 = _mm256_add_epi32(m45, h2);
      // Each comparison that holds is -1: the magnitude is minus their sum.
      __m256i minus_m = _mm256_add_epi32(_mm256_cmpgt_epi32(a2, m01), _mm256_cmpgt_epi32(a2, m12));
      minus_m = _mm256_add_epi32(minus_m, _mm256_cmpgt_epi32(a2, m23));
      minus_m = _mm256_add_epi32(minus_m, _mm256_cmpgt_epi32(a2, m34));
      minus_m = _mm256_add_epi32(minus_m, _mm256_cmpgt_epi32(a2, m45));
      minus_m = _mm256_add_epi32(minus_m, _mm256_cmpgt_epi32(a2, m56));
      minus_m = _mm256_add_epi32(minus_m, _mm256_cmpgt_epi32(a2, m67));
      const __m256i m = _mm256_sub_epi32(zero, minus_m);
      // The move from the magnitude's bits.
      const __m256i bit2 = _mm256_cmpgt_epi32(m, _mm256_set1_epi32(3));
      const __m256i bit1 =
          _mm256_cmpeq_epi32(_mm256_and_si256(m, _mm256_set1_epi32(2)), _mm256_set1_epi32(2));
      const __m256i bit0 = _mm256_cmpeq_epi32(_mm256_and_si256(m, one), one);
      __m256i move = _mm256_add_epi32(e, _mm256_and_si256(bit2, s));
      move = _mm256_add_epi32(move, _mm256_and_si256(bit1, h));
      move = _mm256_add_epi32(move, _mm256_and_si256(bit0, q));
      // A fall where the target is below: the sign of d.
      move = _mm256_sign_epi32(move, _mm256_or_si256(d, one));
      signal = _mm256_min_epi32(_mm256_max_epi32(_mm256_add_epi32(signal, move), low), high);
      const __m256i error = _mm256_sub_epi32(x, signal);
      sum = _mm256_add_epi32(sum, _mm256_mullo_epi32(error, error));
      // The index moves by -1 below magnitude 4, else by 2m - 6.
      const __m256i up = _mm256_sub_epi32(_mm256_add_epi32(m, m), six);
      const __m256i adjust = _mm256_blendv_epi8(_mm256_set1_epi32(-1), up,
                                                _mm256_cmpgt_epi32(m, _mm256_sub_epi32(four, one)));
      index = _mm256_min_epi32(_mm256_max_epi32(_mm256_add_epi32(index, adjust), zero), last_index);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(costs + at), sum);
  }
}

}  // namespace search_look_ahead

#else

bool search_avx2_available() {
  return false;
}

namespace search_look_ahead {

// Never called: search_avx2_available() is false on this platform.
void costs_avx2(const std::int32_t* signals, const std::int32_t* step_indices, std::size_t states,
                const int* targets, int count, std::uint32_t* costs) {
  costs_portable(signals, step_indices, states, targets, count, costs);
}

}  // namespace search_look_ahead

#endif
