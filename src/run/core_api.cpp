// The public header's functions (include/zelk/core.h), over the stages: each
// hands its arguments to the conversion, the decoding or the in-memory entry
// points unchanged, so that an embedder gets the program's bytes. The stages
// keep their own types, which the public header does not show, and are free
// to change behind it.
#include <zelk/core.h>

#include <algorithm>
#include <type_traits>

#include "convert/conversion.h"
#include "convert/decoding.h"
#include "convert/frame_choice.h"
#include "format/adpcm.h"
#include "format/wav_header.h"
#include "run/in_memory.h"
#include "run/source.h"

static_assert(std::is_same_v<zelk::Sample, Sample>);
static_assert(zelk::wav_header_size == wav_header_size);
static_assert(zelk::max_decodable_size == max_decodable_size);

namespace {

::EncoderKind stage_kind(zelk::EncoderKind kind) {
  return kind == zelk::EncoderKind::search ? ::EncoderKind::search : ::EncoderKind::greedy;
}

zelk::Outcome public_outcome(RunOutcome outcome) {
  switch (outcome) {
    case RunOutcome::done:
      return zelk::Outcome::done;
    case RunOutcome::read_failed:
      return zelk::Outcome::read_failed;
    case RunOutcome::write_failed:
      break;
  }
  return zelk::Outcome::write_failed;
}

// The caller's reader and writer, as the stages take them; the reader also
// counts the bytes it has given.
class Reader final : public ::ByteReader {
 public:
  explicit Reader(zelk::ByteReader& reader) : reader_(reader) {}
  std::size_t read(std::uint8_t* into, std::size_t size) override {
    const std::size_t got = reader_.read(into, size);
    total_ += got;
    return got;
  }
  bool failed() const override { return reader_.failed(); }
  std::uint64_t total() const { return total_; }

 private:
  zelk::ByteReader& reader_;
  std::uint64_t total_ = 0;
};

class Writer final : public ::ByteWriter {
 public:
  explicit Writer(zelk::ByteWriter& writer) : writer_(writer) {}
  bool write(const std::uint8_t* bytes, std::size_t size) override {
    return writer_.write(bytes, size);
  }
  bool flush() override { return writer_.flush(); }

 private:
  zelk::ByteWriter& writer_;
};

}  // namespace

namespace zelk {

SourceFormat check_header(const std::uint8_t* header, std::size_t size) {
  MemoryReader reader(header, std::min(size, wav_header_size));
  const SourceHeader judged = read_source_header(reader);
  SourceFormat format;
  format.channels = judged.format.channels;
  format.rate = judged.format.source_rate;
  format.bits = judged.format.bits;
  format.block_align = judged.format.block_align;
  format.data_size = judged.format.data_size;
  format.accepted = judged.verdict == SourceVerdict::accepted;
  return format;
}

std::vector<std::uint8_t> encode_samples(const Sample* samples, std::size_t count,
                                         EncoderKind kind) {
  return ::encode_samples(samples, count, stage_kind(kind));
}

bool convert_wav(const std::uint8_t* wav, std::size_t size, std::uint32_t dest_rate,
                 EncoderKind kind, std::vector<std::uint8_t>& out) {
  return ::convert_wav(wav, size, dest_rate, stage_kind(kind), out);
}

Outcome convert(const SourceFormat& format, std::uint32_t dest_rate, EncoderKind kind,
                ByteReader& source, ByteWriter& dest, const Progress& progress,
                std::size_t threads) {
  if (!format.accepted || dest_rate == 0) return Outcome::refused;
  ::SourceFormat stage_format;
  stage_format.data_size = format.data_size;
  stage_format.channels = format.channels;
  stage_format.source_rate = format.rate;
  stage_format.block_align = format.block_align;
  stage_format.bits = format.bits;
  stage_format.shift = static_cast<std::int16_t>(12 - format.bits);
  Reader reader(source);
  Writer writer(dest);
  // The conversion reads whole chunks but for the last, and a chunk is done
  // once its stream is written: chunks done times their size, to the bytes
  // read at the end.
  const std::uint64_t chunk_size = chunk_size_for(stage_format, dest_rate);
  std::uint64_t chunks_done = 0;
  std::function<void()> chunk_done;
  if (progress) {
    chunk_done = [&] { progress(std::min(++chunks_done * chunk_size, reader.total())); };
  }
  return public_outcome(
      ::convert(stage_format, dest_rate, stage_kind(kind), reader, writer, chunk_done, threads));
}

void decode_bytes(DecoderState& state, const std::uint8_t* in, std::size_t size,
                  std::int16_t* out) {
  AdpcmDecoderState stage_state;
  stage_state.signal = state.signal;
  stage_state.step_index = state.step_index;
  ::decode_bytes(stage_state, in, size, out);
  state.signal = stage_state.signal;
  state.step_index = stage_state.step_index;
}

Outcome decode(ByteReader& source, std::uint64_t source_size, ByteWriter& dest,
               std::uint32_t rate) {
  if (source_size > max_decodable_size) return Outcome::refused;
  Reader reader(source);
  Writer writer(dest);
  return public_outcome(::decode(reader, source_size, writer, rate));
}

bool decode_to_wav(const std::uint8_t* stream, std::size_t size, std::uint32_t rate,
                   std::vector<std::uint8_t>& wav) {
  if (size > max_decodable_size) return false;
  MemoryReader reader(stream, size);
  VectorWriter writer;
  ::decode(reader, size, writer, rate);
  wav = std::move(writer.bytes());
  return true;
}

}  // namespace zelk
