// The frame choice's gather by windows in AVX2 (frame_choice.h): two blocks
// of eight codes a register, each block's sixteen bytes loaded from where
// its first frame lies and shuffled into its samples.
#include "convert/frame_choice.h"

#if defined(ZELK_AVX2_BUILD)

#include <immintrin.h>

ZELK_AVX2 std::size_t gather_windows_avx2(const std::uint8_t* in, std::size_t size,
                                          std::ptrdiff_t origin, std::size_t block_align,
                                          bool sixteen_bit, const std::uint32_t* frames,
                                          const std::uint8_t* controls, std::size_t block,
                                          std::size_t blocks, Sample* out) {
  constexpr std::size_t codes = FrameWindows::codes;
  constexpr std::size_t bytes = FrameWindows::bytes;
  // Where the window of block b starts in `in`; origin + f * block_align is
  // never negative for a frame of this data.
  const auto window = [&](std::size_t b) {
    return static_cast<std::size_t>(origin +
                                    static_cast<std::ptrdiff_t>(frames[b * codes] * block_align));
  };
  std::size_t done = 0;
  const auto scale = [sixteen_bit](__m256i words) ZELK_AVX2 {
    return sixteen_bit ? _mm256_add_epi16(_mm256_srai_epi16(words, 4), _mm256_set1_epi16(2048))
                       : _mm256_slli_epi16(words, 4);
  };
  for (; done + 2 <= blocks; done += 2) {
    const std::size_t b = block + done;
    const std::size_t low = window(b);
    const std::size_t high = window(b + 1);
    if (high + bytes > size) break;
    const __m256i raw = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + low))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + high)), 1);
    const __m256i control =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(controls + b * bytes));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + done * codes),
                        scale(_mm256_shuffle_epi8(raw, control)));
  }
  if (done < blocks) {
    const std::size_t b = block + done;
    const std::size_t low = window(b);
    if (low + bytes <= size) {
      const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + low));
      const __m128i control =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(controls + b * bytes));
      const __m128i words = _mm_shuffle_epi8(raw, control);
      const __m128i scaled = sixteen_bit
                                 ? _mm_add_epi16(_mm_srai_epi16(words, 4), _mm_set1_epi16(2048))
                                 : _mm_slli_epi16(words, 4);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + done * codes), scaled);
      ++done;
    }
  }
  return done;
}

#endif
