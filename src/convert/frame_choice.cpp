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
  CodeStepper stepper(source_rate, dest_rate);
  for (std::uint32_t j = 0; j < p; ++j) {
    frames.push_back(static_cast<std::uint32_t>(stepper.frame()));
    slacks.push_back(stepper.slack());
    stepper.advance();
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

// choose_frames with the frames of whole periods from the pattern's table.
// `align` is the frame size when the compiler should know it (mono frames
// of one sample), or 0 to take it from the format.
template <int (*sample)(const std::uint8_t*), std::size_t align>
std::size_t choose_by_pattern(FrameChoice& state, const std::uint8_t* in, std::uint64_t first,
                              std::uint64_t end, Sample* out, std::size_t capacity) {
  const FramePattern& pattern = state.pattern;
  const std::size_t block_align = align != 0 ? align : state.format.block_align;
  const std::uint32_t period = pattern.period;
  const std::uint64_t step = pattern.frames_per_period;
  const std::uint32_t* frames = pattern.frames.data();
  const std::uint64_t start = state.next_code.code();
  auto phase = static_cast<std::uint32_t>(start % period);
  // The first frame of the current period; it may lie before this chunk.
  std::uint64_t base = state.next_code.frame() - frames[phase];
  std::size_t count = 0;
  const auto at = [&](std::uint32_t j) {
    return in + static_cast<std::size_t>(base + frames[j] - first) * block_align;
  };
  // Codes one at a time up to the start of a period.
  while (phase != 0 && count < capacity && base + frames[phase] < end) {
    out[count++] = static_cast<Sample>(sample(at(phase)));
    if (++phase == period) {
      phase = 0;
      base += step;
    }
  }
  if (phase == 0) {
    // Whole periods whose frames all lie before `end`.
    const std::uint64_t last = frames[period - 1];
    std::uint64_t periods = (capacity - count) / period;
    if (base + last >= end) {
      periods = 0;
    } else {
      periods = std::min<std::uint64_t>(periods, (end - 1 - last - base) / step + 1);
    }
    if (periods == 0) {
      // Not one whole period before `end` (or no room).
    } else if (period == 1) {
      // Every step-th frame: a strided copy.
      const std::uint8_t* frame = at(0);
      const std::size_t stride = static_cast<std::size_t>(step) * block_align;
      for (std::size_t i = 0; i < periods; ++i) {
        out[count + i] = static_cast<Sample>(sample(frame + i * stride));
      }
      count += static_cast<std::size_t>(periods);
      base += periods * step;
    } else if (step == 1 && period == 2) {
      // Twice the source rate: frame q, then frame q + 1, for each frame q.
      const std::uint8_t* frame = at(0);
      for (std::size_t q = 0; q < periods; ++q) {
        out[count + 2 * q] = static_cast<Sample>(sample(frame + q * block_align));
        out[count + 2 * q + 1] = static_cast<Sample>(sample(frame + (q + 1) * block_align));
      }
      count += static_cast<std::size_t>(2 * periods);
      base += periods;
    } else {
      for (std::uint64_t q = 0; q < periods; ++q) {
        const std::uint8_t* from = at(0);
        for (std::uint32_t j = 0; j < period; ++j) {
          out[count + j] =
              static_cast<Sample>(sample(from + static_cast<std::size_t>(frames[j]) * block_align));
        }
        count += period;
        base += step;
      }
    }
    // And the codes of a last part of a period.
    while (count < capacity && base + frames[phase] < end) {
      out[count++] = static_cast<Sample>(sample(at(phase)));
      if (++phase == period) {
        phase = 0;
        base += step;
      }
    }
  }
  state.next_code.jump(start + count, base + frames[phase], pattern.slacks[phase]);
  return count;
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
