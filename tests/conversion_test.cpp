#include "conversion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "failing_stream.h"
#include "greedy_encoder.h"
#include "run_end.h"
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
  ConversionState state(format, dest_rate);
  std::vector<std::uint8_t> stream;
  std::vector<std::uint8_t> out(std::max<std::size_t>(buffer_size, data.size() * 40));
  for (std::size_t at = 0; at < data.size(); at += chunk) {
    const std::size_t n = std::min(chunk, data.size() - at);
    const std::size_t bytes = convert_chunk(state, data.data() + at, n, out.data());
    if (counts) counts->push_back(bytes);
    stream.insert(stream.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(bytes));
  }
  return stream;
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
      {8, 1, 22050, 15600, 10000}, {8, 1, 8000, 15600, 10000},
      {8, 1, 7800, 15600, 10000},  // exactly twice the byte rate: still a full chunk
      {8, 1, 6000, 15600, 7692},   {16, 2, 44100, 15600, 10000},
      {8, 3, 22050, 15600, 9999},  // whole frames only
      {16, 2, 3000, 15600, 7692},  // 20000 * 6000 / 15600, already even
      {8, 10001, 8000, 15600, 0},  // a frame larger than a chunk
      {8, 1, 1, 20001, 0},         // above 20000 codes per source byte
      {8, 1, 1, 20000, 1},         {16, 65535, 4294967295u, 4294967295u, 0},
      {8, 1, 1, 4294967295u, 0},   {8, 1, 22050, 0, 10000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(chunk_size_for(mono_format(c.bits, c.source_rate, c.block_align), c.dest_rate),
              c.expected)
        << c.source_rate << " -> " << c.dest_rate << " block " << c.block_align;
  }
}

TEST(CodeStepper, MatchesTheDefinitionForEveryCode) {
  const std::pair<std::uint32_t, std::uint32_t> rates[] = {
      {22050, 15600},
      {44100, 15600},
      {7800, 15600},
      {6000, 15600},
      {15600, 15600},
      {1, 4294967295u},
      {4294967295u, 1},
      {4294967295u, 3},
      {4294967294u, 4294967295u},
      {4294967295u, 4294967294u},
      {3, 7},
  };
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
  ConversionState state(format, 1);
  std::vector<std::uint8_t> chunk(buffer_size);
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<std::uint8_t>(i * 7);
  std::uint8_t out[buffer_size];
  std::vector<std::uint8_t> stream;
  const std::uint64_t total = 8589934590ull + 1;
  while (state.frames_in < total) {
    const auto n =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer_size, total - state.frames_in));
    const std::size_t bytes = convert_chunk(state, chunk.data(), n, out);
    stream.insert(stream.end(), out, out + bytes);
  }
  EXPECT_EQ(state.codes_out, 3u);
  ASSERT_EQ(stream.size(), 1u);

  // The same three samples through the encoder directly.
  AdpcmState expected;
  const int x0 = chunk[0] << 4;
  const int x1 = chunk[4294967295ull % buffer_size] << 4;
  const std::uint8_t c0 = encode_sample(expected, x0);
  const std::uint8_t c1 = encode_sample(expected, x1);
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
    ConversionState state(c.format, c.format.source_rate);
    std::uint8_t out[buffer_size];
    const std::size_t bytes = convert_chunk(state, c.data.data(), c.data.size(), out);
    AdpcmState expected;
    std::vector<std::uint8_t> codes;
    for (int x : c.expected_x) codes.push_back(encode_sample(expected, x));
    ASSERT_EQ(state.codes_out, codes.size()) << c.name;
    ASSERT_EQ(bytes, codes.size() / 2) << c.name;
    for (std::size_t i = 0; i < bytes; ++i)
      EXPECT_EQ(out[i], codes[2 * i] | codes[2 * i + 1] << 4) << c.name;
    EXPECT_EQ(dynamic_cast<const GreedyEncoder&>(*state.encoder).state().predictor,
              expected.predictor)
        << c.name;
  }
}

namespace {

// What convert() prints for 8-bit 15600 Hz data at equal rates, and the
// status the run ends with (0 when it returns).
struct Printed {
  std::string out;
  int status = 0;
};

Printed convert_printing(std::FILE* source, std::FILE* dest) {
  Printed printed;
  testing::internal::CaptureStdout();
  try {
    convert(source, "in.wav", dest, "out.pcm", mono_format(8, 15600), 15600);
  } catch (const RunEnd& end) {
    printed.status = end.status;
  }
  printed.out = testing::internal::GetCapturedStdout();
  return printed;
}

}  // namespace

TEST(Conversion, AReadErrorIsNotTheEndOfTheData) {
  FailingSource good{25000};  // two whole chunks, then half of one and the error
  std::FILE* source = failing_stream(&good);
  std::FILE* dest = std::tmpfile();
  const Printed printed = convert_printing(source, dest);
  EXPECT_EQ(printed.out, "converting...Can't read in.wav\n");
  EXPECT_EQ(printed.status, 1);
  std::fflush(dest);
  EXPECT_EQ(std::ftell(dest), 10000);
  std::fclose(source);
  std::fclose(dest);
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

// The batched loop over reads of the given sizes, flushing whenever the
// batch has no room: each chunk's bytes, in order.
std::vector<std::vector<std::uint8_t>> batched_chunks(
    const SourceFormat& format, std::uint32_t dest_rate, const std::vector<std::uint8_t>& data,
    const std::vector<std::size_t>& reads, LanePath path, LaneEncoder::Counts* counts = nullptr) {
  ConversionState state(format, dest_rate);
  ChunkBatch batch(state, path);
  std::vector<std::vector<std::uint8_t>> chunks;
  const auto flush = [&] {
    batch.flush([&](const std::uint8_t* bytes, std::size_t size) {
      chunks.emplace_back(bytes, bytes + size);
    });
  };
  std::size_t at = 0;
  for (std::size_t n : reads) {
    batch.add_chunk(data.data() + at, n);
    at += n;
    if (!batch.has_room()) flush();
  }
  flush();
  EXPECT_EQ(batch.encoder().uses_avx2(), path == LanePath::avx2);
  if (counts != nullptr) *counts = batch.encoder().counts();
  return chunks;
}

// The same reads through convert_chunk, the one-code-at-a-time pipeline.
std::vector<std::vector<std::uint8_t>> reference_chunks(const SourceFormat& format,
                                                        std::uint32_t dest_rate,
                                                        const std::vector<std::uint8_t>& data,
                                                        const std::vector<std::size_t>& reads) {
  ConversionState state(format, dest_rate);
  std::vector<std::vector<std::uint8_t>> chunks;
  std::size_t at = 0;
  for (std::size_t n : reads) {
    // Room for a read of chunk_size_for() bytes, or for a longer one at up
    // to twice the source rate.
    std::vector<std::uint8_t> out(std::max(output_room(state), n + 1));
    const std::size_t bytes = convert_chunk(state, data.data() + at, n, out.data());
    chunks.emplace_back(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(bytes));
    at += n;
  }
  return chunks;
}

std::vector<LanePath> lane_paths() {
  std::vector<LanePath> all = {LanePath::single, LanePath::scalar};
  if (avx2_available()) all.push_back(LanePath::avx2);
  return all;
}

}  // namespace

TEST(ChunkBatch, RandomSignalsRatesAndReadsGiveTheReferenceBytesChunkByChunk) {
  for (LanePath path : lane_paths()) {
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

TEST(Conversion, AWriteErrorComesAfterTheDotsOfTheChunksWritten) {
  // 30 chunks at equal rates: one batch. The destination takes the first
  // chunk's 5000 bytes and refuses the second's.
  struct Sink {
    std::size_t room;
  } sink{5000};
  cookie_io_functions_t io{};
  io.write = [](void* cookie, const char*, std::size_t size) -> ssize_t {
    auto* s = static_cast<Sink*>(cookie);
    if (s->room < size) {
      errno = ENOSPC;
      return 0;  // a full device: nothing written
    }
    s->room -= size;
    return static_cast<ssize_t>(size);
  };
  std::FILE* dest = fopencookie(&sink, "wb", io);
  std::setvbuf(dest, nullptr, _IONBF, 0);
  FailingSource good{300000, false};
  std::FILE* source = failing_stream(&good);
  const Printed printed = convert_printing(source, dest);
  EXPECT_EQ(printed.out, "converting..Can't write out.pcm\n");
  EXPECT_EQ(printed.status, 1);
  std::fclose(source);
  std::fclose(dest);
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
    if (chunk_size_for(format, dest_rate) == 0) continue;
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
    ConversionState state(format, dest_rate);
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

TEST(ChunkBatch, AReadLongerThanABatchIsEncodedInParts) {
  // Not a read the program makes (its reads yield at most max_chunk_codes),
  // but the batch takes it: 3 batches' worth of codes in one read.
  const SourceFormat format = mono_format(8, 15600);
  std::mt19937_64 random(3);
  const auto data =
      data_of(pattern_samples(Pattern::patchwork, 3 * batch_codes + 1, random), 8, random);
  for (LanePath path : lane_paths()) {
    const std::vector<std::size_t> reads = {data.size()};
    ASSERT_EQ(batched_chunks(format, 15600, data, reads, path),
              reference_chunks(format, 15600, data, reads))
        << static_cast<int>(path);
  }
}

TEST(ChunkBatch, ExactlyPeriodicTonesGiveTheReferenceBytesMostlyAsRepeats) {
  // The tones of bench/run.sh, 8-bit at 7800 Hz up to 15600 Hz, over several
  // batches: 440 Hz repeats every 195 frames, 1000 Hz every 39.
  const SourceFormat format = mono_format(8, 7800);
  const std::size_t frames = 3 * batch_codes / 2 + 54321;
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
    for (LanePath path : lane_paths()) {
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
