#include "conversion.h"

#include <cstdint>

#include "run_end.h"

std::size_t chunk_size_for(const SourceFormat& format, std::uint32_t dest_rate) {
  const std::uint64_t byte_rate = std::uint64_t{format.block_align} * format.source_rate;
  std::uint64_t size = buffer_size;
  if (dest_rate > 2 * byte_rate) size = 2 * buffer_size * byte_rate / dest_rate;
  return static_cast<std::size_t>(size - size % format.block_align);
}

CodeStepper::CodeStepper(std::uint32_t source_rate, std::uint32_t dest_rate)
    : dest_rate_(dest_rate),
      whole_frames_(dest_rate == 0 ? ~std::uint64_t{0} : source_rate / dest_rate),
      part_frames_(dest_rate == 0 ? 0 : source_rate % dest_rate) {}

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

// Encodes the codes whose frames come before `end`, the frames starting at
// `in` with the first of them frame `state.frames_in`; the state lives in
// locals so that each code waits only for the encoder's chain from the code
// before. Returns the number of bytes completed in `out`.
template <int (*sample)(const std::uint8_t*)>
std::size_t convert_frames(ConversionState& state, const std::uint8_t* in, std::uint64_t end,
                           std::uint8_t* out) {
  const std::size_t block_align = state.format.block_align;
  const std::uint64_t first = state.frames_in;
  CodeStepper next_code = state.next_code;
  fast_encoder::Encoder encoder(state.adpcm);
  std::uint64_t codes_out = state.codes_out;
  std::uint8_t pending = state.pending;
  std::size_t written = 0;
  for (std::uint64_t frame = next_code.frame(); frame < end; frame = next_code.frame()) {
    const std::uint8_t code =
        encoder.encode(sample(in + static_cast<std::size_t>(frame - first) * block_align));
    if (codes_out & 1) {
      out[written++] = static_cast<std::uint8_t>(pending | code << 4);
    } else {
      pending = code;
    }
    ++codes_out;
    next_code.advance();
  }
  state.next_code = next_code;
  state.adpcm = encoder.state();
  state.codes_out = codes_out;
  state.pending = pending;
  return written;
}

}  // namespace

std::size_t convert_chunk(ConversionState& state, const std::uint8_t* in, std::size_t size,
                          std::uint8_t* out) {
  const std::size_t block_align = state.format.block_align;
  const std::uint64_t frames = (size + block_align - 1) / block_align;
  const std::uint64_t end = state.frames_in + frames;
  std::size_t written = 0;
  if (state.format.bits <= 8) {
    written = convert_frames<eight_bit>(state, in, end, out);
  } else {
    // A 16-bit frame cut short by the end of the file, after one byte, has a
    // high byte of 0, so its sample is (low byte >> 4) + 2048: it is formed
    // from a copy.
    const bool cut_short = size % block_align == 1;
    written = convert_frames<sixteen_bit>(state, in, end - cut_short, out);
    if (cut_short) {
      const std::uint8_t last[2] = {in[size - 1], 0};
      const std::uint64_t last_frame = end - 1;
      state.frames_in = last_frame;
      written += convert_frames<sixteen_bit>(state, last, end, out + written);
    }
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
