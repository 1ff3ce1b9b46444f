// The conversion on two threads gives what SteppedConversion gives over the
// same source: the bytes, where each dot falls among them, and the outcome,
// for sources that end, end early or fail anywhere, destinations that fill
// up anywhere, and with or without the second thread.
#include "run/pipelined_conversion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <vector>

#include "conversion_runs.h"
#include "encode/greedy_in_lanes.h"
#include "source_format.h"
#include "wav_fixture.h"

namespace {

std::vector<std::uint8_t> samples(std::uint16_t bits, std::uint32_t rate, std::uint32_t frames,
                                  Signal::Kind kind) {
  std::vector<std::uint8_t> out;
  Signal signal(kind, rate);
  for (std::uint32_t i = 0; i < frames; ++i) signal.append_frame(out, bits);
  return out;
}

// How a run ended: its outcome, the bytes written, and the number of bytes
// written when each dot came.
struct Ended {
  RunOutcome outcome;
  std::vector<std::uint8_t> bytes;
  std::vector<std::size_t> dots;
  bool operator==(const Ended& o) const {
    return outcome == o.outcome && bytes == o.bytes && dots == o.dots;
  }
};

enum class Way { stepped, pipelined, pipelined_alone };

const char* name(Way way) {
  return way == Way::stepped ? "stepped" : way == Way::pipelined ? "pipelined" : "alone";
}

struct Case {
  std::uint16_t bits;
  std::uint32_t source_rate, dest_rate, frames;
  Signal::Kind kind;
  std::size_t cut;  // the source's bytes, fewer than the data's when < SIZE_MAX
  bool fails;       // the read at the cut fails, else the source ends there
  std::size_t room;
  std::size_t preferred;  // the reader's preferred read size
};

Ended run(const Case& c, const std::vector<std::uint8_t>& data, Way way) {
  const SourceFormat format = mono_format(c.bits, c.source_rate);
  const std::size_t cut = std::min(c.cut, data.size());
  CutReader source(std::vector<std::uint8_t>(data.begin(), data.begin() + cut), c.fails,
                   c.preferred);
  RoomWriter dest(c.room);
  Ended ended{RunOutcome::done, {}, {}};
  const auto dot = [&] { ended.dots.push_back(dest.bytes().size()); };
  GreedyInLanes encoder;
  if (way == Way::stepped) {
    ended.outcome = convert(format, c.dest_rate, encoder, source, dest, dot);
  } else {
    PipelinedConversion conversion(format, c.dest_rate, encoder, source, dest, dot,
                                   way == Way::pipelined);
    EXPECT_EQ(conversion.threaded(), way == Way::pipelined);
    ended.outcome = conversion.run();
  }
  ended.bytes = dest.bytes();
  return ended;
}

}  // namespace

TEST(PipelinedConversion, GivesTheBytesDotsAndOutcomeOfTheSteppedConversion) {
  constexpr std::size_t all = SIZE_MAX;
  constexpr std::size_t file = 262144;
  // 1.2M codes and more: three batches of the lanes' half batch and more, so
  // that each of the two takes more than one turn.
  const Case cases[] = {
      {16, 44100, 44100, 1200000, Signal::noisy_sine, all, false, all, file},
      {16, 44100, 15600, 3500000, Signal::noisy_sine, all, false, all, file},
      {8, 22050, 15600, 1800000, Signal::noisy_sine, all, false, all, file},
      {8, 22050, 15600, 1800000, Signal::noise, all, false, all, 0},
      {16, 44100, 48000, 1300000, Signal::chirp, all, false, all, file},
      {8, 7800, 15600, 700000, Signal::tone_sine, all, false, all, file},
      {16, 44100, 3906, 3000000, Signal::bursts, all, false, all, file},
      {16, 8000, 44100, 300000, Signal::noisy_sine, all, false, all, 0},
      // Short sources: less than a batch, one chunk, none.
      {16, 44100, 15625, 30001, Signal::noisy_sine, all, false, all, file},
      {8, 22050, 15625, 9999, Signal::noisy_sine, all, false, all, file},
      {16, 44100, 15625, 0, Signal::noisy_sine, all, false, all, file},
      // Sources that end early or fail: in the first batch, in a chunk, on a
      // chunk's end, on a read's end, past several batches.
      {16, 44100, 44100, 1200000, Signal::noisy_sine, 5001, false, all, file},
      {16, 44100, 44100, 1200000, Signal::noisy_sine, 5001, true, all, file},
      {16, 44100, 44100, 1200000, Signal::noisy_sine, 20000, true, all, 0},
      {16, 44100, 44100, 1200000, Signal::noisy_sine, 260000, true, all, file},
      {16, 44100, 44100, 1200000, Signal::noisy_sine, 1500007, true, all, file},
      {16, 44100, 44100, 1200000, Signal::noisy_sine, 1500007, false, all, file},
      {8, 22050, 15600, 1800000, Signal::noisy_sine, 1300000, true, all, file},
      // Destinations that fill up: at once, in the first batch, past several.
      {16, 44100, 44100, 1200000, Signal::noisy_sine, all, false, 0, file},
      {16, 44100, 44100, 1200000, Signal::noisy_sine, all, false, 100000, file},
      {16, 44100, 44100, 1200000, Signal::noisy_sine, all, false, 500001, file},
      {8, 22050, 15600, 1800000, Signal::noisy_sine, all, false, 600000, file},
      // Both: the read fails after the destination filled.
      {16, 44100, 44100, 1200000, Signal::noisy_sine, 1500007, true, 300000, file},
  };
  for (const Case& c : cases) {
    const auto data = samples(c.bits, c.source_rate, c.frames, c.kind);
    const Ended expected = run(c, data, Way::stepped);
    for (const Way way : {Way::pipelined, Way::pipelined_alone}) {
      EXPECT_TRUE(run(c, data, way) == expected)
          << name(way) << ": " << c.bits << "-bit " << c.source_rate << " -> " << c.dest_rate
          << " Hz, " << c.frames << " frames cut at " << c.cut << (c.fails ? " failing" : "")
          << ", room " << c.room;
    }
    // The cases test what they say.
    const RunOutcome outcome = c.room < all                               ? RunOutcome::write_failed
                               : c.fails && c.cut < c.frames * c.bits / 8 ? RunOutcome::read_failed
                                                                          : RunOutcome::done;
    EXPECT_EQ(expected.outcome, outcome) << c.frames << " frames cut at " << c.cut;
  }
}

namespace {

// The lanes, failing for want of memory at their `fail_at`-th batch.
class FailingEncoder final : public CodeEncoder {
 public:
  explicit FailingEncoder(int fail_at) : fail_at_(fail_at) {}
  std::size_t batch_samples() const override { return lanes_.batch_samples(); }
  std::size_t encode_packed(const Sample* samples, std::size_t count, CodePacker& packer,
                            std::uint8_t* out) override {
    if (++batches_ == fail_at_) throw std::bad_alloc();
    return lanes_.encode_packed(samples, count, packer, out);
  }
  std::size_t finish_packed(CodePacker& packer, std::uint8_t* out) override {
    return lanes_.finish_packed(packer, out);
  }

 private:
  GreedyInLanes lanes_;
  int fail_at_;
  int batches_ = 0;
};

}  // namespace

TEST(PipelinedConversion, ALackOfMemoryOnTheThreadReachesTheCaller) {
  // The encoder throws on the second thread: the caller gets the throw, with
  // the bytes of the batches before it written, and no more; nothing waits
  // on after.
  const auto data = samples(16, 44100, 1200000, Signal::noisy_sine);
  const SourceFormat format = mono_format(16, 44100);
  VectorWriter whole;
  {
    CutReader source(data, false, 262144);
    GreedyInLanes encoder;
    ASSERT_EQ(convert(format, 44100, encoder, source, whole), RunOutcome::done);
  }
  for (const bool thread : {true, false}) {
    std::size_t before = 0;
    for (const int fail_at : {1, 2, 3}) {
      CutReader source(data, false, 262144);
      VectorWriter dest;
      FailingEncoder encoder(fail_at);
      PipelinedConversion conversion(format, 44100, encoder, source, dest, {}, thread);
      EXPECT_THROW(conversion.run(), std::bad_alloc) << fail_at;
      const auto& bytes = dest.bytes();
      ASSERT_LE(bytes.size(), whole.bytes().size());
      EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), whole.bytes().begin())) << fail_at;
      // Batches of half the lanes' 2^20 codes, two codes a byte.
      EXPECT_EQ(bytes.size() == 0, fail_at == 1) << fail_at;
      if (fail_at > 1) {
        EXPECT_GT(bytes.size(), before + (std::size_t{1} << 17)) << fail_at;
      }
      EXPECT_LE(bytes.size(), (std::size_t{1} << 18) * static_cast<std::size_t>(fail_at - 1));
      before = bytes.size();
    }
  }
}
