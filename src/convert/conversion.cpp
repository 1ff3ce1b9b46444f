/*
 * Turns a source's sample bytes into packed ADPCM, batch by batch. SteppedConversion takes chunks
 * from ChunkSource and passes them to Conversion, which gathers the chosen samples until another
 * chunk might not fit, then hands them to BatchWriter to encode and write. Chunk ends, settled
 * codes and packer counts are all code numbers from the start of the stream, so they can be
 * compared directly. The finish() calls come last, after the final batch.
 */
#include "convert/conversion.h"

#include <algorithm>
#include <cstdint>

#include "encode/encoders.h"

// Two codes make a byte, so a buffer has room for half of the batch and the held codes together,
// plus one byte for rounding: 1000 samples with 24 held give 513 bytes.
BatchWriter::BatchWriter(CodeEncoder& encoder, ByteWriter& dest, std::function<void()> chunk_done,
                         std::size_t capacity, std::size_t buffers)
    : encoder_(encoder),
      dest_(dest),
      chunk_done_(std::move(chunk_done)),
      buffer_size_((capacity + encoder.max_held()) / 2 + 1),
      out_(new std::uint8_t[buffers * buffer_size_]) {
  chunk_ends_.reserve(max_waiting);
}

void BatchWriter::end_chunk(std::uint64_t code) {
  if (chunk_ends_.size() < max_waiting) {
    chunk_ends_.push_back({code, 1});
  } else {
    // The list stays within its reserved room, so it does not allocate during the run.
    chunk_ends_.back().end = code;
    ++chunk_ends_.back().chunks;
  }
}

BatchWriter::Encoded BatchWriter::encode(const Sample* samples, std::size_t count,
                                         std::uint64_t chosen, bool settle, std::size_t buffer) {
  Encoded batch;
  std::uint8_t* out = out_.get() + buffer * buffer_size_;
  batch.buffer = buffer;
  // Taken before encoding, which moves the packer on; write_encoded() needs both counts to find
  // the chunks' bytes.
  batch.before = packer_.codes();
  batch.bytes = encoder_.encode_packed(samples, count, packer_, out);
  if (settle) batch.bytes += encoder_.settle_packed(packer_, out + batch.bytes);
  batch.decided = packer_.codes();
  batch.settled = std::min(chosen, encoder_.settled());
  return batch;
}

bool BatchWriter::write_encoded(const Encoded& batch) {
  const std::uint8_t* out = out_.get() + batch.buffer * buffer_size_;
  // The bytes of a chunk are those its codes complete, of the codes the
  // encoder has decided; an encoder that holds codes back gives them to a
  // later chunk. A chunk is done once its codes are settled.
  std::size_t done = 0;
  std::size_t ended = 0;
  for (; ended < chunk_ends_.size() && chunk_ends_[ended].end <= batch.settled; ++ended) {
    const std::uint64_t end =
        std::max(std::min(chunk_ends_[ended].end, batch.decided), batch.before);
    // Halving each count separately allows for a code left pending from the last batch: from 5
    // codes to 12 gives 6 - 2 = 4 bytes, the first of them completed by the sixth code.
    const auto upto = static_cast<std::size_t>(end / 2 - batch.before / 2);
    if (!dest_.write(out + done, upto - done)) return false;
    done = upto;
    for (std::size_t i = 0; i < chunk_ends_[ended].chunks && chunk_done_; ++i) chunk_done_();
  }
  chunk_ends_.erase(chunk_ends_.begin(), chunk_ends_.begin() + static_cast<std::ptrdiff_t>(ended));
  return dest_.write(out + done, batch.bytes - done);
}

// Reuses the first buffer, so every encoded batch must be written before this. A failed write
// skips the flush.
bool BatchWriter::finish() {
  return dest_.write(out_.get(), encoder_.finish_packed(packer_, out_.get())) && dest_.flush();
}

Conversion::Conversion(const SourceFormat& format, std::uint32_t dest_rate, CodeEncoder& encoder,
                       ByteWriter& dest, std::function<void()> chunk_done)
    : choice_(format, dest_rate),
      capacity_(std::max(encoder.batch_samples(), max_chunk_codes)),
      samples_(new Sample[capacity_]),
      writer_(encoder, dest, std::move(chunk_done), capacity_) {}

bool Conversion::add_chunk(const std::uint8_t* in, std::size_t size) {
  // Each pass offers the same bytes, and choice_ keeps the place reached. Only a count below the
  // room shows that the chunk is used up; a batch filled exactly is handed over and the next pass
  // may add nothing.
  for (;;) {
    const std::size_t room = capacity_ - waiting_;
    const std::size_t count = choose_samples(choice_, in, size, samples_.get() + waiting_, room);
    waiting_ += count;
    if (count < room) break;
    if (!hand_over()) return false;
  }
  writer_.end_chunk(choice_.next_code.code());
  return true;
}

bool Conversion::hand_over(bool settle) {
  const std::size_t count = waiting_;
  waiting_ = 0;
  return writer_.write(samples_.get(), count, choice_.next_code.code(), settle);
}

bool Conversion::finish() {
  return hand_over(true) && writer_.finish();
}

// A read is rounded down to whole chunks, but is at least one: a preferred 10000 bytes with chunks
// of 4096 gives reads of 8192.
ChunkSource::ChunkSource(const SourceFormat& format, std::uint32_t dest_rate, ByteReader& source)
    : source_(source),
      chunk_size_(chunk_size_for(format, dest_rate)),
      read_size_(std::max<std::size_t>(1, source.preferred_read_size() / chunk_size_) *
                 chunk_size_),
      input_(new std::uint8_t[read_size_]) {}

std::size_t ChunkSource::next(const std::uint8_t*& bytes, bool& failed) {
  if (next_ == held_ && !source_ended_) {
    held_ = source_.read(input_.get(), read_size_);
    next_ = 0;
    read_failed_ = source_.failed();
    // A short read counts as the end, so the source is not read again after it.
    source_ended_ = held_ < read_size_ || read_failed_;
  }
  // If a read of three 1000-byte chunks fails with 2500 bytes held, two calls return 1000 bytes
  // each without failure, and the third returns 500 with failed set.
  const std::size_t got = std::min(chunk_size_, held_ - next_);
  bytes = input_.get() + next_;
  next_ += got;
  // A read of one chunk that failed loses the chunk. A read of several
  // that failed is cut where the error came, and the whole chunks before
  // it are the source's, as they would be read one at a time.
  failed = read_failed_ && (got < chunk_size_ || read_size_ == chunk_size_);
  return got;
}

SteppedConversion::SteppedConversion(const SourceFormat& format, std::uint32_t dest_rate,
                                     CodeEncoder& encoder, ByteReader& source, ByteWriter& dest,
                                     std::function<void()> chunk_done)
    : chunks_(format, dest_rate, source),
      conversion_(format, dest_rate, encoder, dest, std::move(chunk_done)) {}

// Returns true so that step() and hand_over() can record the outcome and report the end in one
// statement.
bool SteppedConversion::end(RunOutcome outcome) {
  ended_ = true;
  outcome_ = outcome;
  return true;
}

bool SteppedConversion::step(std::size_t chunks) {
  if (ended_) return true;
  if (chunks == 0) return false;
  for (std::size_t i = 0; i < chunks; ++i) {
    const std::uint8_t* bytes = nullptr;
    bool failed = false;
    const std::size_t got = chunks_.next(bytes, failed);
    // Samples gathered before the failed read are still encoded and written; if that write fails
    // too, the write failure is the outcome reported.
    if (failed)
      return end(conversion_.hand_over(true) ? RunOutcome::read_failed : RunOutcome::write_failed);
    if (got == 0) break;
    if (!conversion_.add_chunk(bytes, got)) return end(RunOutcome::write_failed);
    // Makes room before the next chunk is read, so an ordinary chunk does not have to be split.
    if (!conversion_.has_room() && !conversion_.hand_over()) return end(RunOutcome::write_failed);
    if (got < chunks_.chunk_size()) break;  // the end of the source
    // The step's allowance is used up but the end has not been seen. A source that ends exactly on
    // a chunk boundary is therefore finished by the next step, which gets 0 bytes.
    if (i + 1 == chunks) return false;
  }
  return end(conversion_.finish() ? RunOutcome::done : RunOutcome::write_failed);
}

bool SteppedConversion::hand_over() {
  if (ended_) return true;
  // A successful write leaves the run open, as only step() can finish it.
  return conversion_.hand_over() ? false : end(RunOutcome::write_failed);
}

RunOutcome convert(const SourceFormat& format, std::uint32_t dest_rate, CodeEncoder& encoder,
                   ByteReader& source, ByteWriter& dest, const std::function<void()>& chunk_done) {
  SteppedConversion run(format, dest_rate, encoder, source, dest, chunk_done);
  while (!run.step(SIZE_MAX)) {
  }
  return run.outcome();
}

RunOutcome convert(const SourceFormat& format, std::uint32_t dest_rate, EncoderKind kind,
                   ByteReader& source, ByteWriter& dest, const std::function<void()>& chunk_done,
                   std::size_t threads) {
  const auto encoder = make_encoder(kind, EncodePath::automatic, threads);
  return convert(format, dest_rate, *encoder, source, dest, chunk_done);
}
