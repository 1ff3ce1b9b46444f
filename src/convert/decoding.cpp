/*
 * Turns ADPCM bytes into a WAV stream, one chunk at a time. The first step writes the header,
 * sized from the source size given up front; each chunk is then read, decoded and written as
 * bytes. The decoder state carries over between chunks, and the first failure or the final flush
 * fixes the outcome.
 */
#include "convert/decoding.h"

#include <algorithm>

#include "format/wav_header.h"

Decoding::Decoding(ByteReader& source, std::uint64_t source_size, ByteWriter& dest,
                   std::uint32_t rate)
    : source_(source),
      dest_(dest),
      source_size_(source_size),
      left_(source_size),
      rate_(rate),
      input_(decode_chunk_size),
      samples_(2 * decode_chunk_size),
      output_(4 * decode_chunk_size) {}

// Returns true so that step() can record the outcome and report the end in one statement.
bool Decoding::end(RunOutcome outcome) {
  ended_ = true;
  outcome_ = outcome;
  return true;
}

bool Decoding::step(std::size_t chunks) {
  if (ended_) return true;
  if (!started_) {
    started_ = true;
    const WavHeader header = build_wav_header(rate_, static_cast<std::uint32_t>(4 * source_size_));
    if (!dest_.write(header.data(), header.size())) return end(RunOutcome::write_failed);
  }
  // An empty source skips the loop, leaving a header alone to be flushed.
  for (std::size_t i = 0; i < chunks && left_ > 0; ++i) {
    // Only the last chunk may be shorter: 12000 bytes are read as 5000, 5000 and 2000.
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left_, decode_chunk_size));
    const std::size_t got = source_.read(input_.data(), want);
    if (got != want) return end(RunOutcome::read_failed);
    // Local pointers: a byte store could alias the vectors' own, which
    // would then be read again for every sample.
    const std::int16_t* samples = samples_.data();
    std::uint8_t* output = output_.data();
    decode_bytes(state_, input_.data(), got, samples_.data());
    for (std::size_t j = 0; j < 2 * got; ++j) {
      const auto sample = static_cast<std::uint16_t>(samples[j]);
      // Low byte first, whatever the host's byte order: -2 is 0xFFFE, written as FE FF.
      output[2 * j] = static_cast<std::uint8_t>(sample);
      output[2 * j + 1] = static_cast<std::uint8_t>(sample >> 8);
    }
    if (!dest_.write(output, 4 * got)) return end(RunOutcome::write_failed);
    left_ -= got;
  }
  if (left_ > 0) return false;
  // Before "End": a full disk shows here, not only when the file is closed.
  return end(dest_.flush() ? RunOutcome::done : RunOutcome::write_failed);
}

RunOutcome decode(ByteReader& source, std::uint64_t source_size, ByteWriter& dest,
                  std::uint32_t rate) {
  Decoding decoding(source, source_size, dest, rate);
  while (!decoding.step(SIZE_MAX)) {
  }
  return decoding.outcome();
}
