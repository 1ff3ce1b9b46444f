#include "convert/decoding.h"

#include <algorithm>
#include <vector>

#include "format/adpcm.h"
#include "format/wav_header.h"

RunOutcome decode(ByteReader& source, std::uint64_t source_size, ByteWriter& dest,
                  std::uint32_t rate) {
  std::vector<std::uint8_t> input(decode_chunk_size);
  std::vector<std::int16_t> samples(2 * decode_chunk_size);
  std::vector<std::uint8_t> output(4 * decode_chunk_size);

  const WavHeader header = build_wav_header(rate, static_cast<std::uint32_t>(4 * source_size));
  if (!dest.write(header.data(), header.size())) return RunOutcome::write_failed;

  AdpcmDecoderState state;
  for (std::uint64_t left = source_size; left > 0;) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, decode_chunk_size));
    const std::size_t got = source.read(input.data(), want);
    if (got != want) return RunOutcome::read_failed;
    decode_bytes(state, input.data(), got, samples.data());
    for (std::size_t i = 0; i < 2 * got; ++i) {
      const auto sample = static_cast<std::uint16_t>(samples[i]);
      output[2 * i] = static_cast<std::uint8_t>(sample);
      output[2 * i + 1] = static_cast<std::uint8_t>(sample >> 8);
    }
    if (!dest.write(output.data(), 4 * got)) return RunOutcome::write_failed;
    left -= got;
  }
  // Before "End": a full disk shows here, not only when the file is closed.
  return dest.flush() ? RunOutcome::done : RunOutcome::write_failed;
}
