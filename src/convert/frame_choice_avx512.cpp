// The frame choice's gather by windows of 16-bit mono frames in AVX-512
// (frame_choice.h): a block's sixteen samples permuted out of the 64 frames
// from its first, in two registers.
#include "convert/frame_choice.h"

#if defined(ZELK_AVX512_BUILD)

#include <immintrin.h>

ZELK_AVX512 std::size_t gather_words_avx512(const std::uint8_t* in, std::size_t size,
                                            std::ptrdiff_t origin, const std::uint32_t* frames,
                                            const std::uint16_t* controls, std::size_t block,
                                            std::size_t blocks, Sample* out) {
  constexpr std::size_t codes = FrameWindows::word_codes;
  constexpr std::size_t bytes = 2 * FrameWindows::words;
  std::size_t done = 0;
  for (; done < blocks; ++done) {
    const std::size_t b = block + done;
    // origin + f * 2 is never negative for a frame of this data.
    const auto at =
        static_cast<std::size_t>(origin + static_cast<std::ptrdiff_t>(frames[b * codes] * 2));
    if (at + bytes > size) break;
    const __m512i low = _mm512_loadu_si512(in + at);
    const __m512i high = _mm512_loadu_si512(in + at + bytes / 2);
    const __m512i control = _mm512_maskz_loadu_epi16(0xffff, controls + b * codes);
    const __m512i words = _mm512_permutex2var_epi16(low, control, high);
    _mm512_mask_storeu_epi16(
        out + done * codes, 0xffff,
        _mm512_add_epi16(_mm512_srai_epi16(words, 4), _mm512_set1_epi16(2048)));
  }
  return done;
}

#endif
