// The conversion of SteppedConversion (convert/conversion.h) on two threads:
// a thread of its own encodes one batch while the caller's thread writes the
// batch before and reads the source and chooses the samples of the batch
// after, so that a run takes about as long as the slower of the two rather
// than their sum. The reads, the writes, the dots (chunk_done), all on the
// caller's thread, and the outcome are those of SteppedConversion over the
// same source, in the same order; only the reads run up to two batches ahead
// of the writes, and the batches are half as long, so that two of them take
// the memory of one (the codes are the same for any batches).
//
// The thread is had when the object is made, before the destination is
// touched; where none can be had, the batches are encoded on the caller's
// thread, with the same result. Only for a source whose reads never wait long
// (a regular file), which is then read beyond what has been written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>

#include "convert/conversion.h"
#include "run/helper_thread.h"

class PipelinedConversion {
 public:
  // `thread` false encodes on the caller's thread (as where none can be had).
  PipelinedConversion(const SourceFormat& format, std::uint32_t dest_rate, CodeEncoder& encoder,
                      ByteReader& source, ByteWriter& dest, std::function<void()> chunk_done = {},
                      bool thread = true);
  PipelinedConversion(const PipelinedConversion&) = delete;
  PipelinedConversion& operator=(const PipelinedConversion&) = delete;

  // Whether the batches are encoded on a thread of their own.
  bool threaded() const { return helper_ && helper_->running(); }

  // Converts the whole stream; how it ended.
  RunOutcome run();

  const CodePacker& packer() const { return writer_.packer(); }

  // Chunk ends a batch holds at most: it is handed on when they are all
  // taken, as when its samples are.
  static constexpr std::size_t most_chunks = 4096;

 private:
  enum class Tail { more, ended, failed };
  struct Batch {
    std::unique_ptr<Sample[]> samples;  // not cleared: written before they are read
    std::size_t count = 0;
    std::unique_ptr<std::uint64_t[]> chunk_ends;  // of the chunks that end in it
    std::size_t chunks = 0;
    std::uint64_t chosen = 0;  // the codes chosen up to its end
    Tail tail = Tail::more;    // how the source went on after it
    BatchWriter::Encoded encoded;
  };

  // Reads and chooses the next batch into `batch`.
  void fill(Batch& batch);
  // Encodes `batch`, on the thread where there is one; finish_encoding()
  // waits for it and throws again what the encoder threw.
  void start_encoding(Batch& batch, std::size_t buffer);
  void finish_encoding();
  static void encode_batch(void* conversion);
  // Writes `batch`; false once the run has ended, with `outcome`.
  bool write(const Batch& batch, RunOutcome& outcome);

  ChunkSource chunks_;
  FrameChoice choice_;
  std::size_t capacity_;
  Batch batches_[2];
  const std::uint8_t* chunk_ = nullptr;  // the chunk being chosen, when one is
  std::size_t chunk_size_ = 0;
  bool in_chunk_ = false;
  BatchWriter writer_;
  Batch* encoding_ = nullptr;  // the batch the thread encodes
  std::size_t encoding_buffer_ = 0;
  std::exception_ptr failure_;            // what the encoder threw there
  std::unique_ptr<HelperThread> helper_;  // last: its thread ends before the rest goes
};
