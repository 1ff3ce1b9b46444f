#include "decoding.h"

#include <algorithm>

#include "adpcm_decoder.h"
#include "run_end.h"
#include "wav_header.h"

namespace {

[[noreturn]] void fail_write(const char* dest_name) {
  std::printf("Can't write %s\n", dest_name);
  end_run(1);
}

}  // namespace

void decode(std::FILE* source, const char* source_name, std::uint64_t source_size, std::FILE* dest,
            const char* dest_name, std::uint32_t rate) {
  static std::uint8_t input_buffer[decode_chunk_size];
  static std::int16_t samples[2 * decode_chunk_size];
  static std::uint8_t output_buffer[4 * decode_chunk_size];

  const WavHeader header = build_wav_header(rate, static_cast<std::uint32_t>(4 * source_size));
  if (std::fwrite(header.data(), 1, header.size(), dest) != header.size()) fail_write(dest_name);

  AdpcmDecoderState state;
  for (std::uint64_t left = source_size; left > 0;) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, decode_chunk_size));
    const std::size_t got = std::fread(input_buffer, 1, want, source);
    // The header already promised `source_size` bytes: a source that ends
    // early (cut short since its size was taken) is a failed read too.
    if (got != want) {
      std::printf("Can't read %s\n", source_name);
      end_run(1);
    }
    decode_bytes(state, input_buffer, got, samples);
    for (std::size_t i = 0; i < 2 * got; ++i) {
      const auto sample = static_cast<std::uint16_t>(samples[i]);
      output_buffer[2 * i] = static_cast<std::uint8_t>(sample);
      output_buffer[2 * i + 1] = static_cast<std::uint8_t>(sample >> 8);
    }
    const std::size_t bytes = 4 * got;
    if (std::fwrite(output_buffer, 1, bytes, dest) != bytes) fail_write(dest_name);
    left -= got;
  }
  // Before "End": a full disk shows here, not only when the file is closed.
  if (std::fflush(dest) != 0) fail_write(dest_name);
}
