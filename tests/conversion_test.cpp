#include "convert/conversion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "conversion_runs.h"
#include "encode/greedy_encoder.h"
#include "encode/greedy_in_lanes.h"
#include "run/in_memory.h"
#include "sample_patterns.h"
#include "source_format.h"
#include "wav_fixture.h"

namespace {

std::vector<std::uint8_t> samples(std::uint16_t bits, std::uint32_t rate, std::uint32_t frames,
                                  Signal::Kind kind = Signal::noisy_sine) {
  std::vector<std::uint8_t> out;
  Signal signal(kind, rate);
  for (std::uint32_t i = 0; i < frames; ++i) signal.append_frame(out, bits);
  return out;
}

// Converts `data` in reads of `chunk` bytes, as the program does, into one stream.
std::vector<std::uint8_t> convert_in_chunks(const SourceFormat& format, std::uint32_t dest_rate,
                                            const std::vector<std::uint8_t>& data,
                                            std::size_t chunk,
                                            std::vector<std::size_t>* counts = nullptr) {
  GreedyEncoder encoder;
  const ChunkedRun run = run_in_chunks(format, dest_rate, data, {chunk}, encoder);
  if (counts) {
    for (const auto& bytes : run.chunks) counts->push_back(bytes.size());
  }
  return run.stream;
}

// The frame that code k comes from, straight from the definition.
std::uint64_t frame_of_code(std::uint64_t k, std::uint32_t source_rate, std::uint32_t dest_rate) {
  const unsigned __int128 product = static_cast<unsigned __int128>(k) * source_rate;
  return static_cast<std::uint64_t>((product + dest_rate - 1) / dest_rate);
}

}  // namespace

TEST(ChunkSize, FollowsTheRateRatio) {
  struct Case {
    std::uint16_t bits, block_align;
    std::uint32_t source_rate, dest_rate;
    std::size_t expected;
  };
  const Case cases[] = {
      {8, 1, 22050, 15600, 10000},
      {8, 1, 8000, 15600, 10000},
      {8, 1, 7800, 15600, 10000},  // exactly twice the byte rate: still a full chunk
      {8, 1, 6000, 15600, 7692},
      {16, 2, 44100, 15600, 10000},
      {8, 3, 22050, 15600, 9999},  // whole frames only
      {16, 2, 3000, 15600, 7692},  // 20000 * 6000 / 15600, already even
      // Not one whole frame in a chunk: a chunk of one frame.
      {8, 10001, 8000, 15600, 10001},  // a frame larger than a chunk
      {8, 1, 1, 20001, 1},             // above 20000 codes per source byte
      {8, 1, 1, 20000, 1},
      {16, 65535, 4294967295u, 4294967295u, 65535},
      {8, 1, 1, 4294967295u, 1},
      {8, 1, 22050, 0, 10000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(chunk_size_for(mono_format(c.bits, c.source_rate, c.block_align), c.dest_rate),
              c.expected)
        << c.source_rate << " -> " << c.dest_rate << " block " << c.block_align;
  }
}

TEST(CodeStepper, MatchesTheDefinitionForEveryCode) {
  std::vector<RatePair> rates = common_rate_pairs;
  rates.insert(rates.end(), extreme_rate_pairs.begin(), extreme_rate_pairs.end());
  for (const auto& [source_rate, dest_rate] : rates) {
    CodeStepper stepper(source_rate, dest_rate);
    for (std::uint64_t k = 0; k < 200000; ++k) {
      ASSERT_EQ(stepper.frame(), frame_of_code(k, source_rate, dest_rate))
          << source_rate << " -> " << dest_rate << " code " << k;
      stepper.advance();
    }
  }
}

TEST(CodeStepper, AtZeroHertzOnlyFrameZeroYieldsACode) {
  CodeStepper stepper(22050, 0);
  EXPECT_EQ(stepper.frame(), 0u);
  stepper.advance();
  EXPECT_EQ(stepper.frame(), UINT64_MAX);
}

TEST(Conversion, FrameCountsPast32BitsDoNotWrap) {
  // At 4294967295 Hz to 1 Hz, code 1 comes from frame 4294967295 and code 2
  // from frame 8589934590. Feeding that many frames costs nothing per frame
  // that yields no code, so the whole range is walked without a 4 GiB file.
  const SourceFormat format = mono_format(8, 4294967295u);
  GreedyEncoder encoder;
  VectorWriter dest;
  Conversion conversion(format, 1, encoder, dest);
  std::vector<std::uint8_t> chunk(read_chunk_size);
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<std::uint8_t>(i * 7);
  const std::uint64_t total = 8589934590ull + 1;
  while (conversion.choice().frames_in < total) {
    const auto n = static_cast<std::size_t>(
        std::min<std::uint64_t>(read_chunk_size, total - conversion.choice().frames_in));
    conversion.add_chunk(chunk.data(), n);
  }
  conversion.finish();
  EXPECT_EQ(conversion.packer().codes(), 3u);
  const std::vector<std::uint8_t>& stream = dest.bytes();
  ASSERT_EQ(stream.size(), 1u);

  // The same three samples through the encoder directly.
  AdpcmState expected;
  const int x0 = chunk[0] << 4;
  const int x1 = chunk[4294967295ull % read_chunk_size] << 4;
  const std::uint8_t c0 = greedy_step(expected, x0);
  const std::uint8_t c1 = greedy_step(expected, x1);
  EXPECT_EQ(stream[0], c0 | c1 << 4);
}

TEST(Conversion, ChunkBoundariesDoNotChangeTheStream) {
  struct Case {
    std::uint16_t bits;
    std::uint32_t source_rate, dest_rate, frames;
  };
  const Case cases[] = {
      {8, 7800, 15600, 50001},  // 19999 codes in the first chunk: odd
      {8, 22050, 15600, 40000},  {8, 6000, 15600, 30000},  {16, 44100, 15600, 30001},
      {16, 11025, 15600, 20000}, {8, 15600, 15600, 25001},
  };
  for (const auto& c : cases) {
    const SourceFormat format = mono_format(c.bits, c.source_rate);
    const auto data = samples(c.bits, c.source_rate, c.frames);
    const auto whole = convert_in_chunks(format, c.dest_rate, data, data.size());
    const std::size_t block = format.block_align;
    for (std::size_t chunk :
         {chunk_size_for(format, c.dest_rate), block, 7 * block, 9999 - 9999 % block}) {
      EXPECT_EQ(convert_in_chunks(format, c.dest_rate, data, chunk), whole)
          << c.source_rate << " -> " << c.dest_rate << " in chunks of " << chunk;
    }
    const std::uint64_t codes = (c.frames - 1) * std::uint64_t{c.dest_rate} / c.source_rate + 1;
    EXPECT_EQ(whole.size(), codes / 2) << c.source_rate << " -> " << c.dest_rate;
  }
}

TEST(Conversion, DoubleRateFillsTheWholeOutputBufferAndCarriesACode) {
  // 7800 Hz to 15600 Hz: the first chunk yields 19999 codes (9999 bytes and a
  // pending code), every later full chunk 20000 codes, all 10000 bytes.
  const SourceFormat format = mono_format(8, 7800);
  const auto data = samples(8, 7800, 30000);
  std::vector<std::size_t> counts;
  convert_in_chunks(format, 15600, data, chunk_size_for(format, 15600), &counts);
  EXPECT_EQ(counts, (std::vector<std::size_t>{9999, 10000, 10000}));
}

TEST(Conversion, SamplesComeFromTheFirstBytesOfEachFrame) {
  struct Case {
    const char* name;
    SourceFormat format;
    std::vector<std::uint8_t> data;
    std::vector<int> expected_x;  // the samples the encoder must see
  };
  const Case cases[] = {
      {"8-bit", mono_format(8, 100), {0, 128, 255}, {0, 2048, 4080}},
      {"8-bit, two bytes a frame", mono_format(8, 100, 2), {200, 1, 10, 2}, {3200, 160}},
      {"16-bit", mono_format(16, 100), {0x00, 0x80, 0xff, 0x7f, 0xf0, 0xff}, {0, 4095, 2047}},
      {"16-bit, four bytes a frame",
       mono_format(16, 100, 4),
       {0x10, 0x00, 0xff, 0xff, 0x20, 0x00, 1, 1},
       {2049, 2050}},
      // The high byte of a frame cut short by the end of the file reads as 0.
      {"16-bit cut short", mono_format(16, 100), {0x00, 0x80, 0xf0}, {0, 2048 + 15}},
  };
  for (const auto& c : cases) {
    GreedyEncoder encoder;
    const ChunkedRun run =
        run_in_chunks(c.format, c.format.source_rate, c.data, {c.data.size()}, encoder);
    AdpcmState expected;
    std::vector<std::uint8_t> codes;
    for (int x : c.expected_x) codes.push_back(greedy_step(expected, x));
    ASSERT_EQ(run.codes, codes.size()) << c.name;
    ASSERT_EQ(run.stream.size(), codes.size() / 2) << c.name;
    for (std::size_t i = 0; i < run.stream.size(); ++i)
      EXPECT_EQ(run.stream[i], codes[2 * i] | codes[2 * i + 1] << 4) << c.name;
    EXPECT_EQ(encoder.state().predictor, expected.predictor) << c.name;
  }
}

TEST(Conversion, AReadErrorIsNotTheEndOfTheData) {
  // Two whole chunks, then half of one and the error: the two are written
  // and done, the half is not.
  CutReader source(std::vector<std::uint8_t>(25000, 0x17), true);
  RoomWriter dest(1000000);
  int done = 0;
  EXPECT_EQ(
      convert(mono_format(8, 15600), 15600, EncoderKind::greedy, source, dest, [&] { ++done; }),
      RunOutcome::read_failed);
  EXPECT_EQ(done, 2);
  EXPECT_EQ(dest.bytes().size(), 10000u);
}

TEST(Conversion, AWriteErrorComesAfterTheChunksWritten) {
  // 30 chunks at equal rates: one batch. The destination takes the first
  // chunk's 5000 bytes and refuses the second's.
  for (const EncoderKind kind : {EncoderKind::greedy, EncoderKind::search}) {
    const std::vector<std::uint8_t> data(300000, 0x17);
    MemoryReader source(data.data(), data.size());
    RoomWriter dest(kind == EncoderKind::greedy ? 5000 : 0);
    int done = 0;
    EXPECT_EQ(convert(mono_format(8, 15600), 15600, kind, source, dest, [&] { ++done; }),
              RunOutcome::write_failed);
    EXPECT_EQ(done, kind == EncoderKind::greedy ? 1 : 0);
  }
}

namespace {

// Sample data of the given width whose target samples follow `samples`
// (the low bits of 16-bit data random).
std::vector<std::uint8_t> data_of(const std::vector<Sample>& samples, std::uint16_t bits,
                                  std::mt19937_64& random) {
  std::vector<std::uint8_t> data;
  for (Sample x : samples) {
    if (bits == 8) {
      data.push_back(static_cast<std::uint8_t>(x >> 4));
    } else {
      const auto s = static_cast<std::uint16_t>((x - 2048) * 16 + static_cast<int>(random() & 15));
      data.push_back(static_cast<std::uint8_t>(s));
      data.push_back(static_cast<std::uint8_t>(s >> 8));
    }
  }
  return data;
}

// The chunks' bytes with the lanes on `path`, and what the lanes did.
std::vector<std::vector<std::uint8_t>> batched_chunks(
    const SourceFormat& format, std::uint32_t dest_rate, const std::vector<std::uint8_t>& data,
    const std::vector<std::size_t>& reads, EncodePath path, LaneEncoder::Counts* counts = nullptr,
    std::size_t batch = GreedyInLanes::batch) {
  GreedyInLanes encoder(path, batch);
  const ChunkedRun run = run_in_chunks(format, dest_rate, data, reads, encoder);
  EXPECT_EQ(encoder.lanes().uses_avx2(), path == EncodePath::avx2 || path == EncodePath::avx512);
  EXPECT_EQ(encoder.lanes().uses_avx512(), path == EncodePath::avx512);
  if (counts != nullptr) *counts = encoder.lanes().counts();
  return run.chunks;
}

// The same reads with the one-code-at-a-time encoder.
std::vector<std::vector<std::uint8_t>> reference_chunks(const SourceFormat& format,
                                                        std::uint32_t dest_rate,
                                                        const std::vector<std::uint8_t>& data,
                                                        const std::vector<std::size_t>& reads) {
  GreedyEncoder encoder;
  return run_in_chunks(format, dest_rate, data, reads, encoder).chunks;
}

std::vector<EncodePath> lane_paths() {
  std::vector<EncodePath> all = {EncodePath::single, EncodePath::portable};
  if (cpu_has_avx2()) all.push_back(EncodePath::avx2);
  if (cpu_has_avx512()) all.push_back(EncodePath::avx512);
  return all;
}

}  // namespace

TEST(ChunkBatch, RandomSignalsRatesAndReadsGiveTheReferenceBytesChunkByChunk) {
  for (EncodePath path : lane_paths()) {
    std::mt19937_64 random(15600);
    std::uniform_int_distribution<int> pattern(0, static_cast<int>(Pattern::count) - 1);
    std::uniform_real_distribution<double> log_length(4, 20.5);
    const std::uint32_t rates[] = {4000, 7800, 8000, 11025, 15600, 22050, 31200, 44100, 48000};
    std::uniform_int_distribution<std::size_t> rate(0, std::size(rates) - 1);
    for (int round = 0; round < 24; ++round) {
      const std::uint16_t bits = round % 2 ? 16 : 8;
      const SourceFormat format = mono_format(bits, rates[rate(random)]);
      const std::uint32_t dest_rate = round % 5 == 0 ? format.source_rate : rates[rate(random)];
      const auto kind = static_cast<Pattern>(pattern(random));
      const auto frames = static_cast<std::size_t>(std::exp2(log_length(random)));
      const auto data = data_of(pattern_samples(kind, frames, random), bits, random);
      // Reads as the program makes them, or of random sizes up to a chunk
      // (and an odd byte at the end of 16-bit data).
      const std::size_t chunk = chunk_size_for(format, dest_rate);
      std::vector<std::size_t> reads;
      std::uniform_int_distribution<std::size_t> size(1, chunk);
      for (std::size_t at = 0; at < data.size();) {
        const std::size_t n = std::min(round % 3 ? chunk : size(random), data.size() - at);
        reads.push_back(n);
        at += n;
      }
      ASSERT_EQ(batched_chunks(format, dest_rate, data, reads, path),
                reference_chunks(format, dest_rate, data, reads))
          << static_cast<int>(path) << " round " << round << " " << format.source_rate << " -> "
          << dest_rate << " pattern " << static_cast<int>(kind) << " frames " << frames;
    }
  }
}

TEST(ChooseSamples, MatchesTheDefinitionOnRandomRatesAndReads) {
  // Rates with short periods (read from the pattern's table) and long ones
  // (stepped code by code), reads of random sizes, and calls cut short by
  // the capacity.
  std::mt19937_64 random(44100);
  const std::uint32_t rates[] = {1,     3,     7800,  8000,  11025, 15600, 15625,
                                 22050, 31200, 44100, 48000, 65521, 96001, 4294967295u};
  std::uniform_int_distribution<std::size_t> rate(0, std::size(rates) - 1);
  for (int round = 0; round < 60; ++round) {
    const std::uint16_t bits = round % 2 ? 16 : 8;
    const std::uint16_t block = static_cast<std::uint16_t>(bits / 8 * (round % 3 + 1));
    const SourceFormat format = mono_format(bits, rates[rate(random)], block);
    const std::uint32_t dest_rate = rates[rate(random)];
    std::vector<std::uint8_t> data(std::uniform_int_distribution<std::size_t>(1, 60000)(random));
    for (auto& b : data) b = static_cast<std::uint8_t>(random());
    const std::uint64_t frames = (data.size() + block - 1) / block;
    std::vector<Sample> expected;
    for (std::uint64_t k = 0; frame_of_code(k, format.source_rate, dest_rate) < frames; ++k) {
      const std::uint64_t f = frame_of_code(k, format.source_rate, dest_rate);
      const std::size_t at = static_cast<std::size_t>(f) * block;
      const int x = bits == 8 ? data[at] << 4
                              : (static_cast<std::int16_t>(
                                     data[at] | (at + 1 < data.size() ? data[at + 1] : 0) << 8) >>
                                 4) +
                                    2048;
      expected.push_back(static_cast<Sample>(x));
      if (expected.size() > 400000) break;
    }
    if (expected.size() > 400000) continue;
    FrameChoice state(format, dest_rate);
    std::vector<Sample> chosen;
    std::vector<Sample> buffer(max_chunk_codes);
    std::uniform_int_distribution<std::size_t> read(1, chunk_size_for(format, dest_rate));
    std::uniform_int_distribution<std::size_t> capacity(1, max_chunk_codes);
    for (std::size_t at = 0; at < data.size();) {
      std::size_t n = std::min(read(random), data.size() - at);
      if (at + n < data.size()) n -= n % block;
      if (n == 0) n = std::min<std::size_t>(block, data.size() - at);
      std::size_t count = 0;
      do {
        const std::size_t room = capacity(random);
        count = choose_samples(state, data.data() + at, n, buffer.data(), room);
        chosen.insert(chosen.end(), buffer.begin(),
                      buffer.begin() + static_cast<std::ptrdiff_t>(count));
        if (count < room) break;
      } while (true);
      at += n;
    }
    ASSERT_EQ(chosen, expected) << format.source_rate << " -> " << dest_rate << ", " << bits
                                << "-bit frames of " << block << " bytes";
    // The stepper is left at the next code, as if it had stepped there.
    const std::uint64_t k = state.next_code.code();
    ASSERT_EQ(k, expected.size());
    const std::uint64_t f = frame_of_code(k, format.source_rate, dest_rate);
    EXPECT_EQ(state.next_code.frame(), f);
    EXPECT_EQ(state.next_code.slack(),
              static_cast<std::uint32_t>(static_cast<unsigned __int128>(f) * dest_rate -
                                         static_cast<unsigned __int128>(k) * format.source_rate));
  }
}

namespace {

// The greedy codes, but looked at only in whole stretches of samples, as
// the threaded search looks at whole rounds: the samples wait unseen until a
// stretch is full, or until the conversion settles them.
class StretchEncoder final : public CodeEncoder {
 public:
  explicit StretchEncoder(std::size_t stretch) : waiting_(stretch) {}

  std::size_t encode_packed(const Sample* samples, std::size_t count, CodePacker& packer,
                            std::uint8_t* out) override {
    std::size_t written = 0;
    for (std::size_t i = 0; i < count; ++i) {
      waiting_[waiting_count_++] = samples[i];
      if (waiting_count_ == waiting_.size()) written += settle_packed(packer, out + written);
    }
    return written;
  }
  std::size_t finish_packed(CodePacker& packer, std::uint8_t* out) override {
    return settle_packed(packer, out);
  }
  std::size_t max_held() const override { return waiting_.size(); }
  std::uint64_t settled() const override { return settled_; }
  std::size_t settle_packed(CodePacker& packer, std::uint8_t* out) override {
    const std::size_t written = greedy_.encode_packed(waiting_.data(), waiting_count_, packer, out);
    settled_ += waiting_count_;
    waiting_count_ = 0;
    return written;
  }

 private:
  GreedyEncoder greedy_;
  std::vector<Sample> waiting_;
  std::size_t waiting_count_ = 0;
  std::uint64_t settled_ = 0;
};

}  // namespace

TEST(ChunkBatch, AChunkIsDoneOnceItsCodesAreSettled) {
  // Whether the encoder looks at every sample as it comes or at stretches
  // shorter or longer than a batch, each chunk's bytes are written before
  // its dot, and a read error writes and dots the chunks before it.
  const SourceFormat format = mono_format(8, 15600);
  const std::vector<std::uint8_t> data = samples(8, 15600, 260000);
  const std::vector<std::size_t> reads = {10000, 3333, 10000, 1, 7000};
  const auto read_error = [&](CodeEncoder& encoder) {
    CutReader source(std::vector<std::uint8_t>(data.begin(), data.begin() + 123457), true);
    VectorWriter dest;
    std::vector<std::size_t> at_dots;
    EXPECT_EQ(convert(format, 31200, encoder, source, dest,
                      [&] { at_dots.push_back(dest.bytes().size()); }),
              RunOutcome::read_failed);
    return std::make_pair(dest.bytes(), at_dots);
  };
  GreedyEncoder reference;
  const ChunkedRun expected = run_in_chunks(format, 31200, data, reads, reference);
  GreedyEncoder cut_reference;
  const auto expected_cut = read_error(cut_reference);
  ASSERT_EQ(expected_cut.second.size(), 12u);
  for (const std::size_t stretch : {1, 4999, 65536, 300000}) {
    StretchEncoder encoder(stretch);
    const ChunkedRun got = run_in_chunks(format, 31200, data, reads, encoder);
    EXPECT_EQ(got.chunks, expected.chunks) << stretch;
    EXPECT_EQ(got.stream, expected.stream) << stretch;
    StretchEncoder cut(stretch);
    EXPECT_EQ(read_error(cut), expected_cut) << stretch;
  }
}

TEST(ChunkBatch, ChunksOfAlmostNoCodesAreEachDoneWithTheirBytes) {
  // Reads of one byte at a rate far below the source's: most chunks yield
  // no code, and more of them wait for the batch than the conversion keeps
  // room for, with encoders that settle every code and with one that holds
  // whole rounds (-q on threads). Every chunk is still done, its bytes
  // written before its dot, and the stream is that of whole chunks.
  const SourceFormat format = mono_format(8, 15600);
  const std::vector<std::uint8_t> data = samples(8, 15600, 20000);
  const struct {
    EncoderKind kind;
    std::size_t threads;
  } encoders[] = {{EncoderKind::greedy, 1}, {EncoderKind::search, 1}, {EncoderKind::search, 3}};
  for (const auto& e : encoders) {
    const auto whole = make_encoder(e.kind, EncodePath::automatic, e.threads);
    const ChunkedRun expected = run_in_chunks(format, 100, data, {10000}, *whole);
    ASSERT_EQ(expected.stream.size(), 64u);
    const auto encoder = make_encoder(e.kind, EncodePath::automatic, e.threads);
    const ChunkedRun run = run_in_chunks(format, 100, data, {1}, *encoder);
    EXPECT_EQ(run.chunks.size(), data.size()) << e.threads;
    EXPECT_EQ(run.stream, expected.stream) << e.threads;
    std::vector<std::uint8_t> joined;
    for (const auto& chunk : run.chunks) joined.insert(joined.end(), chunk.begin(), chunk.end());
    EXPECT_LE(joined.size(), run.stream.size());
    EXPECT_TRUE(std::equal(joined.begin(), joined.end(), run.stream.begin())) << e.threads;
  }
}

TEST(ChunkBatch, AReadLongerThanABatchIsEncodedInParts) {
  // Not a read the program makes (its reads yield at most max_chunk_codes),
  // but the batch takes it: 3 batches' worth of codes in one read, for the
  // lanes' batch and their lean one (zelk -p's), and reads of a chunk each.
  const SourceFormat format = mono_format(8, 15600);
  std::mt19937_64 random(3);
  const auto data =
      data_of(pattern_samples(Pattern::patchwork, 3 * GreedyInLanes::batch + 1, random), 8, random);
  const std::vector<std::size_t> whole = {data.size()};
  const std::vector<std::size_t> chunks(data.size() / read_chunk_size + 1, read_chunk_size);
  for (const auto* reads : {&whole, &chunks}) {
    const auto expected = reference_chunks(format, 15600, data, *reads);
    for (EncodePath path : lane_paths()) {
      for (const std::size_t batch : {GreedyInLanes::batch, GreedyInLanes::lean_batch}) {
        ASSERT_EQ(batched_chunks(format, 15600, data, *reads, path, nullptr, batch), expected)
            << static_cast<int>(path) << " batch " << batch << " reads " << reads->size();
      }
    }
  }
}

// What a stepped conversion ends with: its outcome, the bytes written and
// the chunks it said were done.
struct SteppedRun {
  RunOutcome outcome;
  std::vector<std::uint8_t> bytes;
  int done;
  bool operator==(const SteppedRun& o) const {
    return outcome == o.outcome && bytes == o.bytes && done == o.done;
  }
};

TEST(SteppedConversion, ReadsOfSeveralChunksGiveTheBytesAndDotsOfReadsOfOne) {
  // A reader that prefers large reads is given several chunks a read. Where
  // the source ends or fails (in a chunk, on a chunk's end, on a read's
  // end, before anything), the bytes, the dots and the outcome are those
  // of one chunk a read.
  const SourceFormat format = mono_format(8, 15600);  // chunks of 10000 bytes
  const auto data = samples(8, 15600, 300000);
  const auto run = [&](std::size_t cut, bool fails, std::size_t preferred, std::size_t step) {
    CutReader source(std::vector<std::uint8_t>(data.begin(), data.begin() + cut), fails, preferred);
    RoomWriter dest(1000000);
    int done = 0;
    GreedyInLanes encoder;
    SteppedConversion steps(format, 15600, encoder, source, dest, [&] { ++done; });
    while (!steps.step(step)) {
    }
    return SteppedRun{steps.outcome(), dest.bytes(), done};
  };
  for (const std::size_t cut : {0, 5000, 20000, 25000, 60000, 260000, 265000, 300000}) {
    for (const bool fails : {false, true}) {
      const SteppedRun one = run(cut, fails, 0, SIZE_MAX);
      EXPECT_EQ(one.outcome, fails ? RunOutcome::read_failed : RunOutcome::done);
      for (const std::size_t preferred : {25000, 60000, 262144}) {
        for (const std::size_t step : {std::size_t{1}, std::size_t{3}, SIZE_MAX}) {
          EXPECT_TRUE(run(cut, fails, preferred, step) == one)
              << cut << " bytes, " << (fails ? "failing" : "ending") << ", reads of " << preferred
              << ", steps of " << step;
        }
      }
    }
  }
}

TEST(SteppedConversion, StepsOfAnySizeGiveConvertsBytesAndDots) {
  // Whole chunks, a short last one, a read error and a full destination,
  // each run by convert() and in steps of 1, 2 and 7 chunks.
  struct Case {
    std::size_t frames, fail_at, room;
    EncoderKind kind;
  };
  const Case cases[] = {
      {52001, 0, 1000000, EncoderKind::greedy},     {52001, 0, 1000000, EncoderKind::search},
      {90000, 25000, 1000000, EncoderKind::greedy}, {90000, 0, 15000, EncoderKind::greedy},
      {10000, 0, 1000000, EncoderKind::greedy},     {0, 0, 1000000, EncoderKind::greedy},
  };
  const SourceFormat format = mono_format(8, 15600);
  for (const auto& c : cases) {
    const auto data = samples(8, 15600, static_cast<std::uint32_t>(c.frames));
    const auto run = [&](std::size_t step) {
      // Cut at `fail_at` bytes, when a read fails there.
      CutReader source(
          c.fail_at > 0 ? std::vector<std::uint8_t>(data.begin(), data.begin() + c.fail_at) : data,
          c.fail_at > 0);
      RoomWriter dest(c.room);
      int done = 0;
      const auto encoder = make_encoder(c.kind);
      RunOutcome outcome;
      if (step == 0) {
        outcome = convert(format, 15600, *encoder, source, dest, [&] { ++done; });
      } else {
        SteppedConversion steps(format, 15600, *encoder, source, dest, [&] { ++done; });
        while (!steps.step(step)) {
        }
        EXPECT_TRUE(steps.step(step));  // an ended run stays ended
        outcome = steps.outcome();
      }
      return SteppedRun{outcome, dest.bytes(), done};
    };
    const SteppedRun whole = run(0);
    for (const std::size_t step : {1, 2, 7}) {
      EXPECT_TRUE(run(step) == whole) << c.frames << " frames, steps of " << step;
    }
    const RunOutcome expected = c.fail_at > 0      ? RunOutcome::read_failed
                                : c.room < 1000000 ? RunOutcome::write_failed
                                                   : RunOutcome::done;
    EXPECT_EQ(whole.outcome, expected) << c.frames << " frames";
  }
}

TEST(ChunkBatch, ExactlyPeriodicTonesGiveTheReferenceBytesMostlyAsRepeats) {
  // The tones of bench/run.sh, 8-bit at 7800 Hz up to 15600 Hz, over several
  // batches: 440 Hz repeats every 195 frames, 1000 Hz every 39.
  const SourceFormat format = mono_format(8, 7800);
  const std::size_t frames = 3 * GreedyInLanes::batch / 2 + 54321;
  struct Tone {
    Signal::Kind kind;
    int hertz;
  };
  const Tone tones[] = {{Signal::tone_sine, 440},
                        {Signal::tone_sine, 1000},
                        {Signal::tone_square, 440},
                        {Signal::tone_sawtooth, 440}};
  for (const Tone& tone : tones) {
    Signal signal(tone.kind, format.source_rate, tone.hertz);
    std::vector<std::uint8_t> data;
    for (std::size_t i = 0; i < frames; ++i) signal.append_frame(data, 8);
    const std::size_t chunk = chunk_size_for(format, 15600);
    std::vector<std::size_t> reads;
    for (std::size_t at = 0; at < data.size(); at += chunk)
      reads.push_back(std::min(chunk, data.size() - at));
    const auto expected = reference_chunks(format, 15600, data, reads);
    for (EncodePath path : lane_paths()) {
      LaneEncoder::Counts counts;
      ASSERT_EQ(batched_chunks(format, 15600, data, reads, path, &counts), expected)
          << static_cast<int>(path) << " " << tone.kind << " " << tone.hertz;
      EXPECT_GT(counts.repeated + counts.kept, 2 * frames * 95 / 100)
          << static_cast<int>(path) << " " << tone.kind << " " << tone.hertz;
      EXPECT_GT(counts.repeated, 2 * frames * 9 / 10)
          << static_cast<int>(path) << " " << tone.kind << " " << tone.hertz;
    }
  }
}

TEST(Conversion, TwoConversionsSideBySideAreEachTheirOwn) {
  // The core keeps no state of its own: conversions running at the same
  // time on other threads give each the bytes they give alone.
  struct Job {
    SourceFormat format;
    std::uint32_t dest_rate;
    EncoderKind kind;
    std::vector<std::uint8_t> data;
    std::vector<std::uint8_t> alone;
    std::vector<std::uint8_t> together;
  };
  std::vector<Job> jobs = {
      {mono_format(8, 22050), 15625, EncoderKind::greedy, samples(8, 22050, 400000), {}, {}},
      {mono_format(16, 44100), 15600, EncoderKind::greedy, samples(16, 44100, 300000), {}, {}},
      {mono_format(8, 7800), 15600, EncoderKind::search, samples(8, 7800, 20000), {}, {}},
  };
  const auto run = [](const Job& job) {
    MemoryReader source(job.data.data(), job.data.size());
    VectorWriter dest;
    EXPECT_EQ(convert(job.format, job.dest_rate, job.kind, source, dest), RunOutcome::done);
    return dest.bytes();
  };
  for (Job& job : jobs) job.alone = run(job);
  std::vector<std::thread> threads;
  for (Job& job : jobs) threads.emplace_back([&job, &run] { job.together = run(job); });
  for (std::thread& thread : threads) thread.join();
  for (const Job& job : jobs) {
    EXPECT_FALSE(job.alone.empty());
    EXPECT_EQ(job.together, job.alone) << job.format.source_rate << " -> " << job.dest_rate;
  }
}
