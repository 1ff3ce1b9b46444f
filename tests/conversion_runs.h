// The conversion run in memory through the real pipeline, with reads of
// sizes the test chooses, keeping the bytes of each chunk apart.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "convert/conversion.h"
#include "encode/encoders.h"

// A source in memory that, once its bytes are read, fails (when `fails`)
// or ends: the read that comes short says which. It may prefer reads of
// `preferred` bytes, as a file does.
class CutReader final : public ByteReader {
 public:
  CutReader(std::vector<std::uint8_t> bytes, bool fails, std::size_t preferred = 0)
      : bytes_(std::move(bytes)), fails_(fails), preferred_(preferred) {}
  std::size_t read(std::uint8_t* into, std::size_t size) override {
    const std::size_t n = std::min(size, bytes_.size() - at_);
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(at_), n, into);
    at_ += n;
    failed_ = fails_ && n < size;
    return n;
  }
  bool failed() const override { return failed_; }
  std::size_t preferred_read_size() const override { return preferred_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t at_ = 0;
  bool fails_;
  std::size_t preferred_;
  bool failed_ = false;
};

// A destination in memory with room for `room` bytes: a write that would
// pass it fails and writes nothing, as on a full device.
class RoomWriter final : public ByteWriter {
 public:
  explicit RoomWriter(std::size_t room) : room_(room) {}
  bool write(const std::uint8_t* bytes, std::size_t size) override {
    if (bytes_.size() + size > room_) return false;
    bytes_.insert(bytes_.end(), bytes, bytes + size);
    return true;
  }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  std::size_t room_;
  std::vector<std::uint8_t> bytes_;
};

struct ChunkedRun {
  std::vector<std::vector<std::uint8_t>> chunks;  // the bytes written for each chunk, in order
  std::vector<std::uint8_t> stream;               // all the bytes, the last codes held included
  std::uint64_t codes = 0;                        // codes packed
  std::uint8_t pending = 0;                       // the last code, when `codes` is odd
  std::uint64_t frames_in = 0;
};

// Feeds `data` to a Conversion in reads of the sizes `reads` gives (the
// rest of the data in reads of the last size), handing over whenever the
// batch has no room, as the program's loop does.
inline ChunkedRun run_in_chunks(const SourceFormat& format, std::uint32_t dest_rate,
                                const std::vector<std::uint8_t>& data,
                                const std::vector<std::size_t>& reads, CodeEncoder& encoder) {
  ChunkedRun run;
  VectorWriter dest;
  std::size_t chunk_start = 0;
  Conversion conversion(format, dest_rate, encoder, dest, [&] {
    run.chunks.emplace_back(dest.bytes().begin() + static_cast<std::ptrdiff_t>(chunk_start),
                            dest.bytes().end());
    chunk_start = dest.bytes().size();
  });
  std::size_t at = 0;
  for (std::size_t i = 0; at < data.size(); ++i) {
    const std::size_t n = std::min(reads[std::min(i, reads.size() - 1)], data.size() - at);
    conversion.add_chunk(data.data() + at, n);
    if (!conversion.has_room()) conversion.hand_over();
    at += n;
  }
  conversion.finish();
  run.stream = dest.bytes();
  run.codes = conversion.packer().codes();
  run.pending = conversion.packer().pending();
  run.frames_in = conversion.choice().frames_in;
  return run;
}

inline ChunkedRun run_in_chunks(const SourceFormat& format, std::uint32_t dest_rate,
                                const std::vector<std::uint8_t>& data, std::size_t chunk,
                                EncoderKind kind = EncoderKind::greedy) {
  const auto encoder = make_encoder(kind);
  return run_in_chunks(format, dest_rate, data, std::vector<std::size_t>{chunk}, *encoder);
}
