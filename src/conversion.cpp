#include "conversion.h"

#include <cstdint>
#include <limits>

#include "run_end.h"

std::size_t chunk_size_for(const SourceFormat& format, std::uint32_t dest_rate) {
  const std::uint64_t byte_rate = std::uint64_t{format.block_align} * format.source_rate;
  std::uint64_t size = buffer_size;
  if (dest_rate > 2 * byte_rate) size = 2 * buffer_size * byte_rate / dest_rate;
  return static_cast<std::size_t>(size - size % format.block_align);
}

CodeStepper::CodeStepper(std::uint32_t source_rate, std::uint32_t dest_rate)
    : dest_rate_(dest_rate),
      whole_frames_(dest_rate == 0 ? 0 : source_rate / dest_rate),
      part_frames_(dest_rate == 0 ? 0 : source_rate % dest_rate) {}

void CodeStepper::advance() {
  if (dest_rate_ == 0) {
    // At 0 Hz only frame 0 yields a code.
    frame_ = std::numeric_limits<std::uint64_t>::max();
    return;
  }
  quotient_ += whole_frames_;
  // remainder_ and part_frames_ are both below dest_rate_, so the sum fits in 33 bits.
  const std::uint64_t sum = std::uint64_t{remainder_} + part_frames_;
  const bool carry = sum >= dest_rate_;
  remainder_ = static_cast<std::uint32_t>(carry ? sum - dest_rate_ : sum);
  quotient_ += carry;
  frame_ = quotient_ + (remainder_ != 0);
}

namespace {

// The sample value of the frame at `offset` on the 12-bit scale, from the
// frame's first byte (8-bit) or first two bytes (16-bit); further channels'
// bytes of a wider frame are not used. A 16-bit frame cut short by the end of
// the file has a high byte of 0.
int sample_at(const SourceFormat& format, const std::uint8_t* in, std::size_t size,
              std::size_t offset) {
  if (format.bits <= 8) return in[offset] << format.shift;
  const int high = offset + 1 < size ? in[offset + 1] : 0;
  const auto value = static_cast<std::int16_t>(in[offset] | high << 8);
  return value >> -format.shift;
}

}  // namespace

std::size_t convert_chunk(ConversionState& state, const std::uint8_t* in, std::size_t size,
                          std::uint8_t* out) {
  const std::size_t block_align = state.format.block_align;
  const std::uint64_t frames = (size + block_align - 1) / block_align;
  const std::uint64_t end = state.frames_in + frames;
  std::size_t written = 0;
  while (state.next_code.frame() < end) {
    const std::size_t offset =
        static_cast<std::size_t>(state.next_code.frame() - state.frames_in) * block_align;
    const std::uint8_t code = encode_sample(state.adpcm, sample_at(state.format, in, size, offset));
    if (state.codes_out & 1) {
      out[written++] = static_cast<std::uint8_t>(state.pending | code << 4);
    } else {
      state.pending = code;
    }
    ++state.codes_out;
    state.next_code.advance();
  }
  state.frames_in = end;
  return written;
}

void convert(std::FILE* source, const char* source_name, std::FILE* dest, const char* dest_name,
             const SourceFormat& format, std::uint32_t dest_rate) {
  static std::uint8_t input_buffer[buffer_size];
  static std::uint8_t output_buffer[buffer_size];
  const std::size_t chunk_size = chunk_size_for(format, dest_rate);
  ConversionState state(format, dest_rate);

  std::printf("converting.");
  while (!std::feof(source)) {
    const std::size_t got = std::fread(input_buffer, 1, chunk_size, source);
    if (std::ferror(source)) {
      std::printf("Can't read %s\n", source_name);
      end_run(1);
    }
    // The end of the file, or a chunk size of 0 (no whole frame fits in a chunk).
    if (got == 0) break;
    const std::size_t bytes = convert_chunk(state, input_buffer, got, output_buffer);
    if (std::fwrite(output_buffer, 1, bytes, dest) != bytes) {
      std::printf("Can't write %s\n", dest_name);
      end_run(1);
    }
    std::printf(".");
  }
  std::printf("End\n");
}
