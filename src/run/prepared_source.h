// A source prepared for the conversion (convert/prepare.h) as the bytes of
// the data chunk of the 16-bit mono WAV file at the destination rate that
// holds its samples, so that zelk -p converts, reports and dots exactly as
// zelk does that file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "convert/prepare.h"
#include "convert/stream_io.h"
#include "format/wav_header.h"
#include "run/frame_source.h"

// The format of the prepared file of `frames` frames at `source_rate` Hz,
// at `dest_rate` Hz: its data size held to what a RIFF header can state.
SourceFormat prepared_format(std::uint64_t frames, std::uint32_t source_rate,
                             std::uint32_t dest_rate);

// With a `tee`, each prepared sample is also handed to it as it is made, so
// that one preparation gives both the conversion and the prepared file
// (the page's download); a tee that refuses them fails the read.
class PreparedReader final : public ByteReader, private PreparedSink {
 public:
  PreparedReader(FrameSource& source, std::uint32_t dest_rate, PreparedSink* tee = nullptr);
  std::size_t read(std::uint8_t* into, std::size_t size) override;
  bool failed() const override { return failed_; }
  // The frames read from the source so far.
  std::uint64_t frames_read() const { return frames_read_; }

 private:
  bool take(const std::int16_t* samples, std::size_t count) override;
  // Reads one block of frames and pushes it through; false at the end.
  bool pull();

  FrameSource& source_;
  PreparedSink* tee_;
  unsigned channels_;
  Preparation preparation_;
  FrameBlock block_;
  std::vector<std::uint8_t> bytes_;  // prepared, not yet read
  std::size_t at_ = 0;
  std::uint64_t frames_read_ = 0;
  bool ended_ = false;
  bool failed_ = false;
};
