// Reading ahead on a thread gives the reader what the source itself gives:
// the same frames, reads as long, the end and a failure where they are.
#include "run/read_ahead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

// `frames` numbered frames, of every sample form; failing after `fail_at`
// of them when that is less.
class Numbered final : public FrameSource {
 public:
  // The info states all `frames` even when reading will fail earlier, so a reader cannot learn of
  // the failure from it. With `fail_at` above `frames` the source never fails.
  Numbered(FrameSamples samples, unsigned channels, std::size_t frames, std::size_t fail_at)
      : frames_(frames), fail_at_(fail_at) {
    info_.kind = "numbered";
    info_.rate = 8000;
    info_.channels = channels;
    info_.frames = frames;
    info_.stated_frames = frames;
    info_.samples = samples;
  }
  const FrameSourceInfo& info() const override { return info_; }
  std::size_t read(std::int16_t* into, std::size_t count) override { return give(into, count); }
  std::size_t read(std::int32_t* into, std::size_t count) override { return give(into, count); }
  std::size_t read(float* into, std::size_t count) override { return give(into, count); }
  bool failed() const override { return failed_; }

 private:
  // All three read overloads share this body, so the sample forms differ only in type.
  template <typename Sample>
  std::size_t give(Sample* into, std::size_t count) {
    const std::size_t end = std::min(frames_, fail_at_);
    const std::size_t got = std::min(count, end - at_);
    for (std::size_t i = 0; i < got * info_.channels; ++i) {
      // Each sample is numbered by its place in the whole source, so a block lost, repeated or
      // swapped changes the values. The remainder is at most 30010, which fits int16_t and is
      // exact in float. In stereo, frame 4096 starts with 8192.
      into[i] = static_cast<Sample>((at_ * info_.channels + i) % 30011);
    }
    at_ += got;
    // The failure appears with the first read that comes up short at `fail_at`. Failing after 2
    // frames, a read of 3 gives 2 and fails at once, but a read of 2 succeeds and the next gives 0
    // and fails.
    if (got < count && at_ == fail_at_) failed_ = true;
    return got;
  }

  FrameSourceInfo info_;
  std::size_t frames_;
  std::size_t fail_at_;
  std::size_t at_ = 0;
  bool failed_ = false;
};

// One read's result, with failed() as it stood right after it. A double holds int16, int32 and
// float samples exactly, so one type serves all three forms.
struct Read {
  std::size_t got;
  bool failed;
  std::vector<double> samples;
  bool operator==(const Read& o) const {
    return got == o.got && failed == o.failed && samples == o.samples;
  }
};

// `size` must be at least 1: the loop ends after two short reads, and a read of 0 frames is never
// short. The second short read checks that the end and a failure stay as they are.
template <typename Sample>
std::vector<Read> reads_of(FrameSource& source, std::size_t size) {
  std::vector<Read> reads;
  std::vector<Sample> block(size * source.info().channels);
  // On past the end, as a reader may.
  for (int after_end = 0; after_end < 2;) {
    const std::size_t got = source.read(block.data(), size);
    // Only the frames just read are kept; the rest of the block still has samples of earlier
    // reads.
    reads.push_back(
        {got, source.failed(),
         std::vector<double>(block.begin(), block.begin() + got * source.info().channels)});
    if (got < size) ++after_end;
  }
  return reads;
}

template <typename Sample>
std::vector<Read> reads_of(FrameSamples samples, unsigned channels, std::size_t frames,
                           std::size_t fail_at, std::size_t size, bool ahead) {
  // Each call builds its own source, since reading uses it up. ReadAhead takes ownership of it and
  // is destroyed after the last read.
  auto source = std::make_unique<Numbered>(samples, channels, frames, fail_at);
  if (!ahead) return reads_of<Sample>(*source, size);
  ReadAhead read_ahead(std::move(source));
  return reads_of<Sample>(read_ahead, size);
}

TEST(ReadAhead, GivesWhatTheSourceGives) {
  // Blocks of 4096 frames, or of one frame of 40000 channels.
  const std::size_t block = 4096;
  // Lengths on both sides of a block's edge, and one of several blocks with a partial last one, 3
  // * 4096 + 7 = 12295 frames.
  const std::vector<std::size_t> lengths = {0, 1, block - 1, block, block + 1, 3 * block + 7};
  const std::vector<std::size_t> short_lengths = {0, 1, 2, 5};
  for (const unsigned channels : {1u, 2u, 3u, 40000u}) {
    const bool wide = channels == 40000u;
    for (const std::size_t frames : wide ? short_lengths : lengths) {
      // In turn: never failing, failing exactly at the end, halfway, and before the first frame.
      for (const std::size_t fail_at : {frames + 1, frames, frames / 2, std::size_t{0}}) {
        const std::size_t longest = frames + 1;  // a read longer than the source
        for (const std::size_t size :
             {std::size_t{1}, std::size_t{3}, std::size_t{1000}, block, longest}) {
          // A read of 4096 frames of 40000 channels would need a buffer of over 163 million
          // samples. Skipping sizes above `longest` keeps the one read that asks for more than the
          // source has.
          if (wide && size > longest) continue;
          SCOPED_TRACE(testing::Message() << channels << " channels, " << frames << " frames, "
                                          << "failing at " << fail_at << ", reads of " << size);
          EXPECT_EQ(
              (reads_of<std::int16_t>(FrameSamples::int16, channels, frames, fail_at, size, true)),
              (reads_of<std::int16_t>(FrameSamples::int16, channels, frames, fail_at, size,
                                      false)));
          EXPECT_EQ(
              (reads_of<std::int32_t>(FrameSamples::int32, channels, frames, fail_at, size, true)),
              (reads_of<std::int32_t>(FrameSamples::int32, channels, frames, fail_at, size,
                                      false)));
          EXPECT_EQ(
              (reads_of<float>(FrameSamples::float32, channels, frames, fail_at, size, true)),
              (reads_of<float>(FrameSamples::float32, channels, frames, fail_at, size, false)));
        }
      }
    }
  }
}

TEST(ReadAhead, StopsWhenLetGoOfBeforeTheEnd) {
  // Let go of after one read, unread, and never read: the thread stops.
  for (const int reads : {0, 1}) {
    // Far more frames than are read, 409600 against at most 10, so the source is nowhere near used
    // up when `ahead` leaves the scope. Its destructor has to return for the test to finish.
    ReadAhead ahead(std::make_unique<Numbered>(FrameSamples::int16, 2, 100 * 4096, SIZE_MAX));
    std::vector<std::int16_t> block(2 * 10);
    for (int i = 0; i < reads; ++i) EXPECT_EQ(ahead.read(block.data(), 10), 10u);
  }
}

}  // namespace
