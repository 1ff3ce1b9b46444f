#include "convert/frame_choice.h"

#include <algorithm>
#include <cstdint>
#include <vector>

std::size_t chunk_size_for(const SourceFormat& format, std::uint32_t dest_rate) {
  const std::uint64_t byte_rate = std::uint64_t{format.block_align} * format.source_rate;
  std::uint64_t size = read_chunk_size;
  if (dest_rate > 2 * byte_rate) size = 2 * read_chunk_size * byte_rate / dest_rate;
  size -= size % format.block_align;
  // Not one whole frame fits: a chunk of one frame, whose codes are then
  // written in pieces.
  return static_cast<std::size_t>(size == 0 ? format.block_align : size);
}

CodeStepper::CodeStepper(std::uint32_t source_rate, std::uint32_t dest_rate)
    : dest_rate_(dest_rate),
      whole_frames_(dest_rate == 0 ? ~std::uint64_t{0} : source_rate / dest_rate),
      part_frames_(dest_rate == 0 ? 0 : source_rate % dest_rate) {}

FramePattern::FramePattern(std::uint32_t source_rate, std::uint32_t dest_rate) {
  if (source_rate == 0 || dest_rate == 0) return;
  std::uint32_t a = source_rate;
  std::uint32_t b = dest_rate;
  while (b != 0) {
    const std::uint32_t r = a % b;
    a = b;
    b = r;
  }
  const std::uint32_t p = dest_rate / a;
  if (p > longest) return;
  period = p;
  frames_per_period = source_rate / a;
  // The frames of the table count in 32 bits: fewer periods when they
  // would not, and one always fits (F < 2^32).
  periods = std::max<std::uint32_t>(
      1, std::min<std::uint64_t>((shortest_table + p - 1) / p, UINT32_MAX / frames_per_period));
  // Whole blocks of FrameWindows, where that keeps the table short.
  std::uint32_t blocks = 1;
  while (std::size_t{p} * blocks % FrameWindows::word_codes != 0) blocks *= 2;
  const std::uint64_t widened = (std::uint64_t{periods} + blocks - 1) / blocks * blocks;
  if (widened * p <= longest && widened <= UINT32_MAX / frames_per_period) {
    periods = static_cast<std::uint32_t>(widened);
  }
  CodeStepper stepper(source_rate, dest_rate);
  frames.reserve(std::size_t{periods} * p);
  slacks.reserve(p);
  for (std::uint32_t j = 0; j < periods * p; ++j) {
    frames.push_back(static_cast<std::uint32_t>(stepper.frame()));
    if (j < p) slacks.push_back(stepper.slack());
    stepper.advance();
  }
}

// Code k comes from frame ceil(k * F / P), so the codes of frames up to
// q * F + r (r < F) are the q * P of q whole periods and the
// floor(r * P / F) + 1 of the next one up to frame r. r * P < 2^46.
std::uint64_t FramePattern::codes_before(std::uint64_t end) const {
  if (end == 0) return 0;
  const std::uint64_t q = (end - 1) / frames_per_period;
  const std::uint64_t r = (end - 1) % frames_per_period;
  return q * period + r * period / frames_per_period + 1;
}

FrameWindows::FrameWindows(const FramePattern& pattern, const SourceFormat& format) {
  const std::size_t table = std::size_t{pattern.periods} * pattern.period;
  const std::size_t sample_bytes = format.bits <= 8 ? 1 : 2;
  const std::size_t block_align = format.block_align;
  if (table != 0 && table % codes == 0) {
    std::vector<std::uint8_t> built(table / codes * bytes);
    bool fits = true;
    for (std::size_t b = 0; b < table / codes && fits; ++b) {
      const std::uint32_t first = pattern.frames[b * codes];
      for (std::size_t k = 0; k < codes; ++k) {
        const std::uint64_t at = std::uint64_t{pattern.frames[b * codes + k] - first} * block_align;
        fits = fits && at + sample_bytes <= bytes;
        std::uint8_t* control = built.data() + b * bytes + 2 * k;
        control[0] = static_cast<std::uint8_t>(at);
        control[1] = sample_bytes == 2 ? static_cast<std::uint8_t>(at + 1) : 0x80;
      }
    }
    if (fits) controls = std::move(built);
  }
  if (table != 0 && table % word_codes == 0 && sample_bytes == 2 && block_align == 2) {
    std::vector<std::uint16_t> built(table);
    bool fits = true;
    for (std::size_t b = 0; b < table / word_codes && fits; ++b) {
      const std::uint32_t first = pattern.frames[b * word_codes];
      for (std::size_t k = 0; k < word_codes; ++k) {
        const std::uint32_t at = pattern.frames[b * word_codes + k] - first;
        fits = fits && at < words;
        built[b * word_codes + k] = static_cast<std::uint16_t>(at);
      }
    }
    if (fits) word_controls = std::move(built);
  }
}

namespace {

// Sample values on the unsigned 12-bit scale, silence at 2048 for both
// widths, from the frame's first byte (8-bit: 0..4080) or first two bytes
// (16-bit: (s + 32768) >> 4, 0..4095); further channels' bytes of a wider
// frame are not used. The encoder starts at 2047, the hardware's 0, so both
// widths play centred.
int eight_bit(const std::uint8_t* frame) {
  return frame[0] << 4;
}

int sixteen_bit(const std::uint8_t* frame) {
  return (static_cast<std::int16_t>(frame[0] | frame[1] << 8) >> 4) + 2048;
}

// The raw sample of each of `count` codes, code i from the frame at
// `from` + frames[i] - origin (or + frames[i] when not `from_origin`, the
// table from its start): a frame's first byte (8-bit) or its first two
// as written (16-bit), to be scaled by to_scale(). Independent loads, four a
// turn, and no arithmetic but the address: the loads are the work.
template <std::size_t sample_bytes, std::size_t align, bool from_origin>
void gather(const std::uint8_t* __restrict from, std::size_t block_align,
            const std::uint32_t* __restrict frames, std::uint32_t origin, std::size_t count,
            Sample* __restrict out) {
  const std::size_t size = align != 0 ? align : block_align;
  const auto load = [&](std::size_t i) {
    const std::uint8_t* frame =
        from + std::size_t{from_origin ? frames[i] - origin : frames[i]} * size;
    if constexpr (sample_bytes == 1) {
      return static_cast<Sample>(frame[0]);
    } else {
      return static_cast<Sample>(frame[0] | frame[1] << 8);
    }
  };
  std::size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    out[i] = load(i);
    out[i + 1] = load(i + 1);
    out[i + 2] = load(i + 2);
    out[i + 3] = load(i + 3);
  }
  for (; i < count; ++i) out[i] = load(i);
}

// The raw samples of gather() on the 12-bit scale, in place: the same
// arithmetic on every element, which the compiler does in vectors.
template <std::size_t sample_bytes>
void to_scale(Sample* __restrict samples, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if constexpr (sample_bytes == 1) {
      samples[i] = static_cast<Sample>(samples[i] << 4);
    } else {
      samples[i] = static_cast<Sample>((samples[i] >> 4) + 2048);
    }
  }
}

// choose_frames with the frames from the pattern's table: the number of
// codes before `end` is known at once, and they are gathered in runs of
// the table. `align` is the frame size when the compiler should know it
// (mono frames of one sample), or 0 to take it from the format.
template <int (*sample)(const std::uint8_t*), std::size_t align>
std::size_t choose_by_pattern(FrameChoice& state, const std::uint8_t* in, std::uint64_t first,
                              std::uint64_t end, Sample* out, std::size_t capacity) {
  const FramePattern& pattern = state.pattern;
  const std::size_t block_align = align != 0 ? align : state.format.block_align;
  const std::uint64_t start = state.next_code.code();
  const std::uint64_t before_end = pattern.codes_before(end);
  // No room (the call for a last, cut short frame after a full one) or no
  // code before `end`: nothing is read.
  if (before_end <= start || capacity == 0) return 0;
  const auto count =
      static_cast<std::size_t>(std::min<std::uint64_t>(capacity, before_end - start));
  const std::uint64_t frame = state.next_code.frame();
  const std::uint64_t step = pattern.frames_per_period;
  const std::uint32_t period = pattern.period;
  const std::uint32_t* frames = pattern.frames.data();
  // The stepper at the code after the last: frame(q * P + j) = q * F + frames[j].
  const auto jump_past = [&] {
    const std::uint64_t next = start + count;
    const auto j = static_cast<std::uint32_t>(next % period);
    state.next_code.jump(next, next / period * step + frames[j], pattern.slacks[j]);
    return count;
  };
  const std::uint8_t* from = in + static_cast<std::size_t>(frame - first) * block_align;
  if (period == 1) {
    // Every step-th frame: a strided copy.
    const std::size_t stride = static_cast<std::size_t>(step) * block_align;
    for (std::size_t i = 0; i < count; ++i) {
      out[i] = static_cast<Sample>(sample(from + i * stride));
    }
    return jump_past();
  }
  if (step == 1) {
    // A whole multiple of the source rate: frame f is the frame of codes
    // (f - 1) * P + 1 to f * P. The rest of the current frame's codes, then
    // P codes a frame.
    std::size_t i =
        static_cast<std::size_t>(std::min<std::uint64_t>(count, frame * period - start + 1));
    const auto current = static_cast<Sample>(sample(from));
    std::fill(out, out + i, current);
    std::size_t q = 1;
    if (period == 2) {
      for (; i + 2 <= count; i += 2, ++q) {
        const auto s = static_cast<Sample>(sample(from + q * block_align));
        out[i] = s;
        out[i + 1] = s;
      }
    } else {
      for (; i + period <= count; i += period, ++q) {
        std::fill(out + i, out + i + period, static_cast<Sample>(sample(from + q * block_align)));
      }
    }
    if (i < count)
      std::fill(out + i, out + count, static_cast<Sample>(sample(from + q * block_align)));
    return jump_past();
  }
  const std::uint32_t table = pattern.periods * period;
  // The bytes of the frames before the last, which are surely whole.
  [[maybe_unused]] const std::size_t size = static_cast<std::size_t>(end - first - 1) * block_align;
  const std::uint64_t table_frames = std::uint64_t{pattern.periods} * step;
  auto at = static_cast<std::uint32_t>(start % table);
  // The first frame of the current run of the table. It may lie before
  // this chunk for the first run, whose frames therefore count from the
  // frame of its first code; every later run starts the table over, at a
  // frame of this chunk.
  std::uint64_t base = frame - frames[at];
  constexpr std::size_t sample_bytes = sample == eight_bit ? 1 : 2;
  // One at a time: gathered, then scaled.
  const auto one_by_one = [&](std::size_t done, std::size_t run) {
    const std::uint8_t* run_from =
        in + static_cast<std::size_t>(base + frames[at] - first) * block_align;
    if (at != 0) {
      gather<sample_bytes, align, true>(run_from, block_align, frames + at, frames[at], run,
                                        out + done);
    } else {
      gather<sample_bytes, align, false>(run_from, block_align, frames, 0, run, out + done);
    }
    to_scale<sample_bytes>(out + done, run);
  };
  for (std::size_t done = 0; done < count;) {
    std::size_t run = std::min<std::size_t>(count - done, table - at);
#if defined(ZELK_AVX2_BUILD)
    // Up to a block's start one at a time, then whole blocks while their
    // windows lie within the data, then the rest one at a time.
    const auto by_blocks = [&](std::size_t codes, auto gather_blocks) {
      const std::size_t head = std::min(run, (codes - at % codes) % codes);
      if (head > 0) {
        one_by_one(done, head);
        done += head;
        at += static_cast<std::uint32_t>(head);
        run -= head;
      }
      const std::size_t blocks = gather_blocks(
          static_cast<std::ptrdiff_t>((base - first) * block_align), at / codes, run / codes);
      done += blocks * codes;
      at += static_cast<std::uint32_t>(blocks * codes);
      run -= blocks * codes;
    };
    if (state.use_windows) {
      by_blocks(
          FrameWindows::codes, [&](std::ptrdiff_t origin, std::size_t block, std::size_t blocks) {
            return gather_windows_avx2(in, size, origin, block_align, sample_bytes == 2, frames,
                                       state.windows.controls.data(), block, blocks, out + done);
          });
    }
#endif
#if defined(ZELK_AVX512_BUILD)
    if (state.use_words) {
      by_blocks(FrameWindows::word_codes, [&](std::ptrdiff_t origin, std::size_t block,
                                              std::size_t blocks) {
        return gather_words_avx512(in, size, origin, frames, state.windows.word_controls.data(),
                                   block, blocks, out + done);
      });
    }
#endif
    if (run > 0) one_by_one(done, run);
    done += run;
    at += static_cast<std::uint32_t>(run);
    if (at == table) {
      at = 0;
      base += table_frames;
    }
  }
  return jump_past();
}

// The sample of each code whose frame comes before `end`, the frames
// starting at `in` with the first of them frame `first`, until `capacity`
// samples are written.
template <int (*sample)(const std::uint8_t*)>
std::size_t choose_frames(FrameChoice& state, const std::uint8_t* in, std::uint64_t first,
                          std::uint64_t end, Sample* out, std::size_t capacity) {
  if (state.pattern.period != 0) {
    const std::size_t sample_bytes = state.format.bits <= 8 ? 1 : 2;
    if (state.format.block_align == sample_bytes) {
      return sample_bytes == 1 ? choose_by_pattern<sample, 1>(state, in, first, end, out, capacity)
                               : choose_by_pattern<sample, 2>(state, in, first, end, out, capacity);
    }
    return choose_by_pattern<sample, 0>(state, in, first, end, out, capacity);
  }
  const std::size_t block_align = state.format.block_align;
  CodeStepper next_code = state.next_code;
  std::size_t count = 0;
  for (std::uint64_t frame = next_code.frame(); frame < end && count < capacity;
       frame = next_code.frame()) {
    out[count++] =
        static_cast<Sample>(sample(in + static_cast<std::size_t>(frame - first) * block_align));
    next_code.advance();
  }
  state.next_code = next_code;
  return count;
}

}  // namespace

std::size_t choose_samples(FrameChoice& state, const std::uint8_t* in, std::size_t size,
                           Sample* samples, std::size_t capacity) {
  const std::size_t block_align = state.format.block_align;
  const std::uint64_t first = state.frames_in;
  const std::uint64_t end = first + (size + block_align - 1) / block_align;
  std::size_t count = 0;
  if (state.format.bits <= 8) {
    count = choose_frames<eight_bit>(state, in, first, end, samples, capacity);
  } else {
    // A 16-bit frame cut short by the end of the file, after one byte, has a
    // high byte of 0, so its sample is (low byte >> 4) + 2048: it is formed
    // from a copy.
    const bool cut_short = size % block_align == 1;
    count = choose_frames<sixteen_bit>(state, in, first, end - cut_short, samples, capacity);
    if (cut_short) {
      const std::uint8_t last[2] = {in[size - 1], 0};
      count +=
          choose_frames<sixteen_bit>(state, last, end - 1, end, samples + count, capacity - count);
    }
  }
  if (count < capacity) state.frames_in = end;
  return count;
}
