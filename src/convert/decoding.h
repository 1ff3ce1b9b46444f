// The decoding: ADPCM bytes in, a WAV file of the 16-bit samples the machine
// plays out, over a reader and a writer (stream_io.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "convert/stream_io.h"
#include "format/adpcm.h"

// Source bytes read per chunk; each yields two samples, 4 bytes of output.
constexpr std::size_t decode_chunk_size = 5000;

// decode() in steps of up to a given number of chunks, for a caller that
// has other work to do between them.
class Decoding {
 public:
  Decoding(ByteReader& source, std::uint64_t source_size, ByteWriter& dest, std::uint32_t rate);

  // Decodes up to `chunks` more chunks (the header first). True once the
  // decoding has ended (the destination flushed, or a read or write failed).
  bool step(std::size_t chunks);
  RunOutcome outcome() const { return outcome_; }

 private:
  bool end(RunOutcome outcome);

  ByteReader& source_;
  ByteWriter& dest_;
  std::uint64_t source_size_;
  std::uint64_t left_;
  std::uint32_t rate_;
  bool started_ = false;
  bool ended_ = false;
  RunOutcome outcome_ = RunOutcome::done;
  AdpcmDecoderState state_;
  std::vector<std::uint8_t> input_;
  std::vector<std::int16_t> samples_;
  std::vector<std::uint8_t> output_;
};

// Writes the WAV header for `source_size` bytes of codes (at most
// max_decodable_size) at `rate` Hz, then decodes exactly that many bytes
// from `source`, from the machine's starting state, and flushes `dest`. A
// source that ends early (cut short since its size was taken) is a failed
// read: the header already promised its size.
RunOutcome decode(ByteReader& source, std::uint64_t source_size, ByteWriter& dest,
                  std::uint32_t rate);
