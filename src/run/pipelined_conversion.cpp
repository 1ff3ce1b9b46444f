#include "run/pipelined_conversion.h"

#include <algorithm>
#include <utility>

PipelinedConversion::PipelinedConversion(const SourceFormat& format, std::uint32_t dest_rate,
                                         CodeEncoder& encoder, ByteReader& source, ByteWriter& dest,
                                         std::function<void()> chunk_done, bool thread)
    : chunks_(format, dest_rate, source),
      choice_(format, dest_rate),
      capacity_(std::max(encoder.batch_samples() / 2, max_chunk_codes)),
      writer_(encoder, dest, std::move(chunk_done), capacity_, 2) {
  for (Batch& batch : batches_) {
    batch.samples.reset(new Sample[capacity_]);
    batch.chunk_ends.reset(new std::uint64_t[most_chunks]);
  }
  if (thread) helper_ = std::make_unique<HelperThread>();
}

void PipelinedConversion::fill(Batch& batch) {
  // As SteppedConversion::step reads and chooses: a batch is handed on when
  // full, or when the next chunk might not fit it.
  batch.count = 0;
  batch.chunks = 0;
  batch.tail = Tail::more;
  for (;;) {
    if (!in_chunk_) {
      if (batch.count + max_chunk_codes > capacity_ || batch.chunks == most_chunks) break;
      bool failed = false;
      chunk_size_ = chunks_.next(chunk_, failed);
      if (failed) {
        batch.tail = Tail::failed;
        break;
      }
      if (chunk_size_ == 0) {
        batch.tail = Tail::ended;
        break;
      }
      in_chunk_ = true;
    }
    const std::size_t room = capacity_ - batch.count;
    const std::size_t count =
        choose_samples(choice_, chunk_, chunk_size_, batch.samples.get() + batch.count, room);
    batch.count += count;
    if (count == room) break;  // the chunk goes on in the next batch
    in_chunk_ = false;
    batch.chunk_ends[batch.chunks++] = choice_.next_code.code();
    if (chunk_size_ < chunks_.chunk_size()) {
      batch.tail = Tail::ended;  // the end of the source
      break;
    }
  }
  batch.chosen = choice_.next_code.code();
}

void PipelinedConversion::encode_batch(void* conversion) {
  auto& self = *static_cast<PipelinedConversion*>(conversion);
  try {
    Batch& batch = *self.encoding_;
    batch.encoded = self.writer_.encode(batch.samples.get(), batch.count, batch.chosen,
                                        batch.tail != Tail::more, self.encoding_buffer_);
  } catch (...) {
    self.failure_ = std::current_exception();
  }
}

void PipelinedConversion::start_encoding(Batch& batch, std::size_t buffer) {
  encoding_ = &batch;
  encoding_buffer_ = buffer;
  if (threaded()) {
    helper_->run(encode_batch, this);
  } else {
    encode_batch(this);
  }
}

void PipelinedConversion::finish_encoding() {
  if (threaded()) helper_->wait();
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

bool PipelinedConversion::write(const Batch& batch, RunOutcome& outcome) {
  // Its chunks are known to the writer only now, as SteppedConversion
  // knows them only once the batches before are written.
  for (std::size_t i = 0; i < batch.chunks; ++i) writer_.end_chunk(batch.chunk_ends[i]);
  // A failed read loses its chunk: the chunks before it are written, and
  // the run ends there.
  if (!writer_.write_encoded(batch.encoded)) {
    outcome = RunOutcome::write_failed;
    return false;
  }
  switch (batch.tail) {
    case Tail::more:
      return true;
    case Tail::failed:
      outcome = RunOutcome::read_failed;
      return false;
    case Tail::ended:
      break;
  }
  outcome = writer_.finish() ? RunOutcome::done : RunOutcome::write_failed;
  return false;
}

RunOutcome PipelinedConversion::run() {
  // Batch k + 1 is encoded while batch k is written and batch k + 2 read
  // and chosen; the two batches and the two encoded buffers take turns.
  RunOutcome outcome = RunOutcome::done;
  fill(batches_[0]);
  start_encoding(batches_[0], 0);
  if (batches_[0].tail == Tail::more) fill(batches_[1]);
  finish_encoding();
  for (std::size_t k = 0;; ++k) {
    Batch& done = batches_[k % 2];
    Batch& next = batches_[(k + 1) % 2];
    const bool last = done.tail != Tail::more;
    if (!last) start_encoding(next, (k + 1) % 2);
    bool more = false;
    try {
      more = write(done, outcome);
      // Once written, its room takes the batch after the next.
      if (more && next.tail == Tail::more) fill(done);
    } catch (...) {
      // Nothing unwinds past a batch the thread still encodes.
      if (threaded()) helper_->wait();
      throw;
    }
    if (!last) finish_encoding();
    if (!more) return outcome;
  }
}
