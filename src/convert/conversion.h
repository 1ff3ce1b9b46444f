// The conversion: a source's sample data in, the ADPCM stream out, through
// the pipeline of frame choice (frame_choice.h), an encoder
// (encode/code_encoder.h) and packing (format/packing.h).
//
// The data is read in chunks of chunk_size_for() bytes, one read a chunk,
// or as many whole chunks a read as fit the reader's preferred read size, to
// the end of what the reader gives (zelk's run gives it the data chunk alone).
// The chosen samples of several chunks are gathered into a batch, as long as
// the encoder asks for, and encoded at once; then each chunk's bytes are
// written in order, and chunk_done() is called after each, so that a chunk
// counts as done only once its bytes are written. On a failed read the
// chunks before it are written first. A last unpaired code is dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "convert/frame_choice.h"
#include "convert/stream_io.h"
#include "encode/code_encoder.h"
#include "format/wav_header.h"

// The encoding end of a conversion: batches of chosen samples in, the
// stream's bytes out, each chunk's after its codes are settled and
// chunk_done() after each chunk.
class BatchWriter {
 public:
  // Batches of up to `capacity` samples, encoded into `buffers` buffers of
  // their bytes (so that one can be written while the next is encoded).
  BatchWriter(CodeEncoder& encoder, ByteWriter& dest, std::function<void()> chunk_done,
              std::size_t capacity, std::size_t buffers = 1);

  // The code number at the end of the next chunk, once its samples are
  // chosen.
  void end_chunk(std::uint64_t code);

  // Encodes `count` samples, the next of the stream, `chosen` being the
  // codes chosen so far; then writes the bytes of each chunk whose codes
  // are settled (CodeEncoder::settled) and calls chunk_done() after each,
  // then the bytes the chunks not yet settled have completed. With
  // `settle`, before the stream ends (or ends early), the encoder settles
  // every code it holds samples for first (CodeEncoder::settle_packed).
  // False when a write failed.
  bool write(const Sample* samples, std::size_t count, std::uint64_t chosen, bool settle) {
    return write_encoded(encode(samples, count, chosen, settle, 0));
  }

  // The same in two steps, which may run on two threads, but one batch's
  // after the other's, in order: encode() into buffer `buffer`, touching
  // neither the destination nor the chunks, then write_encoded().
  struct Encoded {
    std::size_t buffer = 0;
    std::size_t bytes = 0;
    std::uint64_t before = 0;   // the codes decided before the batch
    std::uint64_t decided = 0;  // and after it
    std::uint64_t settled = 0;
  };
  Encoded encode(const Sample* samples, std::size_t count, std::uint64_t chosen, bool settle,
                 std::size_t buffer);
  bool write_encoded(const Encoded& batch);

  // At the end of the stream, after the last batch: writes the codes the
  // encoder still holds and flushes the destination. False when a write or
  // the flush failed.
  bool finish();

  const CodePacker& packer() const { return packer_; }

 private:
  CodeEncoder& encoder_;
  ByteWriter& dest_;
  std::function<void()> chunk_done_;
  CodePacker packer_;
  std::size_t buffer_size_;
  std::unique_ptr<std::uint8_t[]> out_;  // the buffers, one after the other
  // The chunks waiting: the code number at the end of each, in room had at
  // the start. Where more wait than it holds (chunks that yield almost no
  // codes, at a rate far below the source's), the last entry takes the next
  // chunk too, and both are done when it is.
  struct WaitingChunks {
    std::uint64_t end;
    std::size_t chunks;
  };
  static constexpr std::size_t max_waiting = 4096;
  std::vector<WaitingChunks> chunk_ends_;
};

// The conversion of one stream, chunk by chunk, without the reads: the
// read loop of convert() over it, or a caller with chunks of its own sizes
// (any sizes; the stream is the same).
class Conversion {
 public:
  Conversion(const SourceFormat& format, std::uint32_t dest_rate, CodeEncoder& encoder,
             ByteWriter& dest, std::function<void()> chunk_done = {});

  // Chooses the samples of the next `size` bytes of sample data. A chunk
  // that alone holds more than a batch (one frame at a rate far above the
  // source's) is handed over in pieces as it goes. False when a write failed.
  bool add_chunk(const std::uint8_t* in, std::size_t size);

  // Whether another chunk of chunk_size_for() bytes surely fits the batch.
  bool has_room() const { return waiting_ + max_chunk_codes <= capacity_; }

  // Encodes the batch and writes it (BatchWriter::write). False when a
  // write failed.
  bool hand_over(bool settle = false);

  // At the end of the stream: hands over, writes the codes the encoder still
  // holds and flushes the destination. False when a write or the flush failed.
  bool finish();

  const FrameChoice& choice() const { return choice_; }
  const CodePacker& packer() const { return writer_.packer(); }

 private:
  FrameChoice choice_;
  std::size_t capacity_;
  // Not cleared at the start: each is written before it is read.
  std::unique_ptr<Sample[]> samples_;
  std::size_t waiting_ = 0;
  BatchWriter writer_;
};

// The reads of a conversion: the chunks of chunk_size_for() bytes of a
// source, read as many whole chunks at a time as fit its preferred read size.
class ChunkSource {
 public:
  ChunkSource(const SourceFormat& format, std::uint32_t dest_rate, ByteReader& source);

  // The next chunk's bytes, from the last read or a new one, and how many:
  // fewer than chunk_size() at the end, and none after it. `failed` when the
  // read of the chunk failed: its bytes are then lost.
  std::size_t next(const std::uint8_t*& bytes, bool& failed);
  std::size_t chunk_size() const { return chunk_size_; }

 private:
  ByteReader& source_;
  std::size_t chunk_size_;
  std::size_t read_size_;                  // whole chunks
  std::unique_ptr<std::uint8_t[]> input_;  // not cleared: written by the reads
  std::size_t held_ = 0;                   // bytes of the last read
  std::size_t next_ = 0;                   // where the next chunk starts in them
  bool source_ended_ = false;              // the last read came short, or failed
  bool read_failed_ = false;
};

// convert() in steps, for a caller that has other work to do between them
// (a page that stays responsive and can stop a long run): each step reads
// and converts up to a given number of chunks, by the same rules.
class SteppedConversion {
 public:
  SteppedConversion(const SourceFormat& format, std::uint32_t dest_rate, CodeEncoder& encoder,
                    ByteReader& source, ByteWriter& dest, std::function<void()> chunk_done = {});

  // Reads and converts up to `chunks` more chunks. True once the run has
  // ended (the destination flushed, or a read or write failed).
  bool step(std::size_t chunks);
  // Writes, between steps, the bytes of the codes the encoder has decided
  // since (an encoder that decides them between steps, as the page's search
  // workers do), without reading. True once the run has ended (a write
  // failed).
  bool hand_over();
  RunOutcome outcome() const { return outcome_; }
  const Conversion& conversion() const { return conversion_; }

 private:
  bool end(RunOutcome outcome);

  ChunkSource chunks_;
  Conversion conversion_;
  bool ended_ = false;
  RunOutcome outcome_ = RunOutcome::done;
};

// Converts the sample data that `source` holds, from its position to its
// end, into `dest`, then flushes `dest`.
RunOutcome convert(const SourceFormat& format, std::uint32_t dest_rate, CodeEncoder& encoder,
                   ByteReader& source, ByteWriter& dest,
                   const std::function<void()>& chunk_done = {});

// The same with the encoder the conversion uses for `kind`, on up to
// `threads` threads (the bytes are the same for every count).
RunOutcome convert(const SourceFormat& format, std::uint32_t dest_rate, EncoderKind kind,
                   ByteReader& source, ByteWriter& dest,
                   const std::function<void()>& chunk_done = {}, std::size_t threads = 1);
