// Frame choice, the rate change: which source frame each code's target
// sample comes from, by repeating or dropping frames (no filtering), and
// the samples on the 12-bit scale.
//
// Output sample k comes from the first source frame f with
// floor(f * dest_rate / source_rate) >= k. Samples are unsigned 12-bit,
// silence at 2048 for both widths: an 8-bit sample b as b * 16, a 16-bit
// sample s as (s >> 4) + 2048. Only a frame's first sample is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "encode/code_encoder.h"
#include "encode/cpu_dispatch.h"
#include "format/wav_header.h"

// The bytes of sample data read at a time, at most, when a whole frame fits.
constexpr std::size_t read_chunk_size = 10000;

// Bytes read per chunk: read_chunk_size, or less when the destination rate is more than
// twice the source's byte rate, so that one chunk never yields more than
// 20000 codes (10000 bytes); always whole frames. When not one whole frame
// fits (a frame longer than 10000 bytes, or a rate more than 20000 times the
// source's), a chunk is one frame, and may yield more codes than that.
std::size_t chunk_size_for(const SourceFormat& format, std::uint32_t dest_rate);

// Output sample k comes from the first source frame f with
// floor(f * dest_rate / source_rate) >= k, that is f = ceil(k * source_rate / dest_rate).
// CodeStepper walks k upwards keeping f and the slack f * dest_rate -
// k * source_rate, which stays in 0..dest_rate - 1: one more code takes
// source_rate / dest_rate whole frames and source_rate % dest_rate off the
// slack, and one frame more when that would leave the slack negative. No
// division per code, and no product that could wrap.
class CodeStepper {
 public:
  CodeStepper(std::uint32_t source_rate, std::uint32_t dest_rate);
  std::uint64_t frame() const { return frame_; }  // source frame of the next code
  std::uint64_t code() const { return code_; }    // the next code's number k
  std::uint32_t slack() const { return slack_; }

  void advance() {
    const bool borrow = slack_ < part_frames_;
    slack_ = slack_ - part_frames_ + (borrow ? dest_rate_ : 0);
    frame_ += whole_frames_ + borrow;
    ++code_;
  }

  // Moves to code k, whose frame and slack the caller worked out.
  void jump(std::uint64_t code, std::uint64_t frame, std::uint32_t slack) {
    code_ = code;
    frame_ = frame;
    slack_ = slack;
  }

 private:
  std::uint64_t code_ = 0;
  std::uint64_t frame_ = 0;
  std::uint32_t slack_ = 0;
  std::uint32_t dest_rate_;
  // source_rate / dest_rate; at 0 Hz the largest count, so that after frame 0
  // the next code's frame is past any source.
  std::uint64_t whole_frames_;
  std::uint32_t part_frames_;  // source_rate % dest_rate
};

// The frames of the codes repeat with a period: with g = gcd(source_rate,
// dest_rate), code k + P comes F frames after code k, for P = dest_rate / g
// and F = source_rate / g, and its slack is the same. For a period of at most
// `longest` codes the frame choice reads the frames from a table instead of
// stepping code by code. The table holds `periods` whole periods, enough for
// at least `shortest_table` codes, so that the loop over it runs long even
// for short periods: with L = periods * P codes in the table,
// frame(q * L + j) = q * periods * F + frames[j].
struct FramePattern {
  FramePattern(std::uint32_t source_rate, std::uint32_t dest_rate);
  // Every source rate to a rate of up to 16384 Hz, at 64 KiB of each table.
  static constexpr std::uint32_t longest = 16384;
  static constexpr std::uint32_t shortest_table = 256;
  std::uint32_t period = 0;  // P; 0 when the period is longer than `longest` (or a rate is 0)
  std::uint64_t frames_per_period = 0;  // F
  std::uint32_t periods = 0;            // whole periods in `frames`
  std::vector<std::uint32_t> frames;    // frame(j) for j < periods * P
  std::vector<std::uint32_t> slacks;    // the stepper's slack at code j, for j < P

  // How many codes come from frames before `end`: the number k of the first
  // code whose frame is `end` or later. Needs a period.
  std::uint64_t codes_before(std::uint64_t end) const;
};

// The table's codes in blocks of eight whose samples all lie within sixteen
// bytes of the source from the block's first frame (a rate change of up to
// about twice for mono 8-bit frames, or up to once for mono 16-bit ones): one
// load and one byte shuffle a block then gather its samples, in AVX2. And
// for mono 16-bit frames, blocks of sixteen codes whose samples lie within
// 64 frames (a rate change of up to about four times): one permute of two
// registers of 32 samples a block, in AVX-512. The table holds a whole
// number of blocks of either.
struct FrameWindows {
  FrameWindows(const FramePattern& pattern, const SourceFormat& format);
  static constexpr std::size_t codes = 8;
  static constexpr std::size_t bytes = 16;
  static constexpr std::size_t word_codes = 16;
  static constexpr std::size_t words = 64;
  // Per block, for each of its codes, the bytes of its sample from the
  // window (least significant first; 0x80, which gives 0, for the high byte
  // of an 8-bit sample). Empty when a block does not fit its window.
  std::vector<std::uint8_t> controls;
  // Per block of sixteen, for each of its codes, its frame from the block's
  // first. Empty when a block does not fit, or the frames are not 16-bit mono.
  std::vector<std::uint16_t> word_controls;
};

#if defined(ZELK_AVX2_BUILD)
// Gathers blocks `block`, `block` + 1, ... of the table while their window
// lies within the `size` bytes at `in`, and at most `blocks` of them, into
// `out` on the 12-bit scale; the table's frame f is the byte
// origin + f * block_align of `in`. Returns the blocks gathered. Only where
// cpu_has_avx2().
std::size_t gather_windows_avx2(const std::uint8_t* in, std::size_t size, std::ptrdiff_t origin,
                                std::size_t block_align, bool sixteen_bit,
                                const std::uint32_t* frames, const std::uint8_t* controls,
                                std::size_t block, std::size_t blocks, Sample* out);
#endif
#if defined(ZELK_AVX512_BUILD)
// The same for blocks of sixteen codes of 16-bit mono frames, with
// FrameWindows::word_controls. Only where cpu_has_avx512().
std::size_t gather_words_avx512(const std::uint8_t* in, std::size_t size, std::ptrdiff_t origin,
                                const std::uint32_t* frames, const std::uint16_t* controls,
                                std::size_t block, std::size_t blocks, Sample* out);
#endif

// The most codes a chunk of chunk_size_for() bytes yields when a whole frame
// fits in it: 10000 bytes' worth.
constexpr std::size_t max_chunk_codes = 2 * read_chunk_size;

// Where the frame choice stands: the source frames consumed and the next
// code's frame.
struct FrameChoice {
  // `path`: the gathers by windows where the CPU has the registers for
  // them, as the encoders' paths say (AVX2 for avx2; AVX-512 too for avx512
  // and automatic; neither for portable and single). The samples are the
  // same either way.
  FrameChoice(const SourceFormat& source_format, std::uint32_t dest_rate,
              EncodePath path = EncodePath::automatic)
      : format(source_format),
        next_code(source_format.source_rate, dest_rate),
        pattern(source_format.source_rate, dest_rate),
        windows(pattern, source_format),
        use_windows(path != EncodePath::portable && path != EncodePath::single && cpu_has_avx2() &&
                    !windows.controls.empty()),
        use_words(!use_windows && (path == EncodePath::automatic || path == EncodePath::avx512) &&
                  cpu_has_avx512() && !windows.word_controls.empty()) {}

  SourceFormat format;
  CodeStepper next_code;
  FramePattern pattern;
  FrameWindows windows;
  bool use_windows;             // blocks of eight by AVX2 byte shuffles
  bool use_words;               // else blocks of sixteen by AVX-512 permutes
  std::uint64_t frames_in = 0;  // source frames consumed
};

// Frame choice: writes the target sample of each code whose frame lies in
// the next `size` bytes of sample data (whole frames, but for the last chunk
// of the file) into `samples`, at most `capacity`, and returns how many. When
// it returns `capacity`, call it again with the same data for the rest; a
// chunk of at most chunk_size_for() bytes yields at most max_chunk_codes.
std::size_t choose_samples(FrameChoice& state, const std::uint8_t* in, std::size_t size,
                           Sample* samples, std::size_t capacity);
