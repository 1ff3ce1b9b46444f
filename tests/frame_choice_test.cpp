#include "convert/frame_choice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <random>
#include <utility>
#include <vector>

#include "source_format.h"

namespace {

// The frame choice one code at a time, as the stepper defines it: the
// reference for the choice by the period's table.
struct OneAtATime {
  OneAtATime(const SourceFormat& source_format, std::uint32_t dest_rate)
      : format(source_format), next_code(source_format.source_rate, dest_rate) {}

  // The samples of the codes whose frame lies in the next `size` bytes, up
  // to `capacity` of them, as choose_samples() gives them.
  std::size_t choose(const std::uint8_t* in, std::size_t size, Sample* out, std::size_t capacity) {
    const std::size_t block = format.block_align;
    const std::uint64_t end = frames_in + (size + block - 1) / block;
    std::size_t count = 0;
    while (count < capacity && next_code.frame() < end) {
      const auto at = static_cast<std::size_t>(next_code.frame() - frames_in) * block;
      const int low = in[at];
      const int high = at + 1 < size ? in[at + 1] : 0;  // a 16-bit frame cut short
      out[count++] = static_cast<Sample>(
          format.bits <= 8 ? low << 4 : (static_cast<std::int16_t>(low | high << 8) >> 4) + 2048);
      next_code.advance();
    }
    if (count < capacity) frames_in = end;
    return count;
  }

  SourceFormat format;
  CodeStepper next_code;
  std::uint64_t frames_in = 0;
};

// Runs both frame choices over `data` in reads of the sizes `reads` gives
// (whole frames but for the last) and calls of the capacities `capacity`
// gives, and compares the samples and the state after every call, up to
// some 400000 codes (one frame may yield billions). The choice gathers as
// `path` says.
template <typename Reads, typename Capacity>
void expect_same_choice(const SourceFormat& format, std::uint32_t dest_rate,
                        const std::vector<std::uint8_t>& data, Reads reads, Capacity capacity,
                        EncodePath path) {
  FrameChoice choice(format, dest_rate, path);
  OneAtATime reference(format, dest_rate);
  std::vector<Sample> got(max_chunk_codes);
  std::vector<Sample> expected(max_chunk_codes);
  const std::size_t block = format.block_align;
  std::uint64_t codes = 0;
  for (std::size_t at = 0; at < data.size();) {
    std::size_t n = std::min(reads(), data.size() - at);
    if (at + n < data.size()) n -= n % block;
    if (n == 0) n = std::min<std::size_t>(block, data.size() - at);
    // Each read in a buffer of its own size, so that the sanitizers see any
    // read past it (the gathers load whole windows).
    const std::vector<std::uint8_t> read(data.begin() + static_cast<std::ptrdiff_t>(at),
                                         data.begin() + static_cast<std::ptrdiff_t>(at + n));
    for (;;) {
      const std::size_t room = capacity();
      const std::size_t count = choose_samples(choice, read.data(), n, got.data(), room);
      const std::size_t expected_count =
          reference.choose(data.data() + at, n, expected.data(), room);
      ASSERT_EQ(count, expected_count) << "at byte " << at << ", code " << codes;
      ASSERT_TRUE(std::equal(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(count),
                             expected.begin()))
          << "at byte " << at << ", code " << codes;
      ASSERT_EQ(choice.next_code.code(), reference.next_code.code());
      ASSERT_EQ(choice.next_code.frame(), reference.next_code.frame());
      ASSERT_EQ(choice.next_code.slack(), reference.next_code.slack());
      ASSERT_EQ(choice.frames_in, reference.frames_in);
      codes += count;
      if (codes > 400000) return;
      if (count < room) break;
    }
    at += n;
  }
}

// Random bytes, as many as make at most about `codes` codes.
std::vector<std::uint8_t> random_frames(const SourceFormat& format, std::uint32_t dest_rate,
                                        std::size_t most_bytes, std::uint64_t codes,
                                        std::mt19937_64& random) {
  const std::uint64_t frames =
      dest_rate == 0
          ? most_bytes
          : std::max<std::uint64_t>(1, static_cast<std::uint64_t>(static_cast<double>(codes) *
                                                                  format.source_rate / dest_rate));
  const auto size =
      static_cast<std::size_t>(std::min<std::uint64_t>(most_bytes, frames * format.block_align));
  std::vector<std::uint8_t> data(std::uniform_int_distribution<std::size_t>(1, size)(random));
  for (auto& b : data) b = static_cast<std::uint8_t>(random());
  return data;
}

// The ways to gather: one at a time, AVX2 byte windows, AVX-512 permutes.
const EncodePath paths[] = {EncodePath::portable, EncodePath::avx2, EncodePath::avx512};

}  // namespace

TEST(FramePattern, CountsTheCodesBeforeAFrameAsTheStepperDoes) {
  const std::pair<std::uint32_t, std::uint32_t> rates[] = {
      {22050, 15600},   {44100, 15600}, {7800, 15600},  {15600, 15600}, {3, 7},
      {4294967295u, 1}, {1, 16384},     {48000, 15600}, {65521, 16384}, {4294967295u, 16383}};
  for (const auto& [source_rate, dest_rate] : rates) {
    const FramePattern pattern(source_rate, dest_rate);
    ASSERT_NE(pattern.period, 0u) << source_rate << " -> " << dest_rate;
    CodeStepper stepper(source_rate, dest_rate);
    // Ends of every frame up to several periods in, then far out.
    for (std::uint64_t end = 0; end < 5 * pattern.frames_per_period + 3 && end < 100000; ++end) {
      while (stepper.frame() < end) stepper.advance();
      ASSERT_EQ(pattern.codes_before(end), stepper.code())
          << source_rate << " -> " << dest_rate << " before frame " << end;
    }
    const std::uint64_t far = 1000003ull * pattern.frames_per_period + 12345;
    // ceil(k * F / P) < far for exactly the codes below the count.
    const std::uint64_t k = pattern.codes_before(far);
    const auto frame_of = [r = source_rate, d = dest_rate](std::uint64_t code) {
      const unsigned __int128 product = static_cast<unsigned __int128>(code) * r;
      return static_cast<std::uint64_t>((product + d - 1) / d);
    };
    EXPECT_LT(frame_of(k - 1), far) << source_rate << " -> " << dest_rate;
    EXPECT_GE(frame_of(k), far) << source_rate << " -> " << dest_rate;
  }
}

TEST(ChooseSamples, ByThePeriodGivesWhatOneAtATimeGivesOnEveryTableRate) {
  // The rate pairs of the other tests, both ends of the longest period
  // kept in a table, rates whose chunks shrink (a destination rate above
  // twice the byte rate) down to one frame, and a 0 Hz destination.
  std::vector<RatePair> rates = common_rate_pairs;
  rates.insert(rates.end(), extreme_rate_pairs.begin(), extreme_rate_pairs.end());
  rates.insert(rates.end(), {{8000, 15600},  {11025, 15600}, {3000, 15600},        {44100, 44100},
                             {4000, 48000},  {31200, 7800},  {48000, 11025},       {1, 20001},
                             {1, 20000},     {22050, 0},     {65521, 16384},       {65521, 16385},
                             {1, 16384},     {1, 16385},     {250000, 500000},     {100000, 500000},
                             {3, 500000},    {1, 5000000},   {96001, 15625},       {15625, 96001},
                             {22050, 44100}, {44100, 22050}, {4294967295u, 16384}, {8000, 16000}});
  std::mt19937_64 random(22050);
  int tabled = 0;
  int stepped = 0;
  int windowed = 0;
  int by_words = 0;
  for (const auto& [source_rate, dest_rate] : rates) {
    for (const std::uint16_t bits : {8, 16}) {
      for (const std::uint16_t block : {bits / 8, bits / 8 + 1, 2 * bits / 8 + 1}) {
        const SourceFormat format = mono_format(bits, source_rate, block);
        const FrameChoice choice(format, dest_rate);
        (choice.pattern.period != 0 ? tabled : stepped) += 1;
        const auto data = random_frames(format, dest_rate, 80000, 300000, random);
        const std::size_t chunk = chunk_size_for(format, dest_rate);
        std::uniform_int_distribution<std::size_t> odd(1, chunk);
        std::uniform_int_distribution<std::size_t> room(1, max_chunk_codes);
        // Reads as the program makes them with all the room, then reads of
        // random sizes with random room.
        for (const EncodePath path : paths) {
          const FrameChoice choice_here(format, dest_rate, path);
          windowed += choice_here.use_windows;
          by_words += choice_here.use_words;
          expect_same_choice(
              format, dest_rate, data, [&] { return chunk; }, [] { return max_chunk_codes; }, path);
          expect_same_choice(
              format, dest_rate, data, [&] { return odd(random); }, [&] { return room(random); },
              path);
          if (testing::Test::HasFatalFailure()) {
            FAIL() << source_rate << " -> " << dest_rate << ", " << bits << "-bit frames of "
                   << block << " bytes, path " << static_cast<int>(path);
          }
        }
      }
    }
  }
  // Both ways are tried, and the table's blocks by windows where the CPU has AVX2.
  EXPECT_GT(tabled, 0);
  EXPECT_GT(stepped, 0);
  if (cpu_has_avx2()) {
    EXPECT_GT(windowed, 0);
  }
  if (cpu_has_avx512()) {
    EXPECT_GT(by_words, 0);
  }
}

TEST(ChooseSamples, ByThePeriodGivesWhatOneAtATimeGivesOnRandomRates) {
  std::mt19937_64 random(15600);
  // Rates of every size, and ones whose periods are short enough for the
  // table: their greatest common divisor a large one.
  std::uniform_int_distribution<std::uint32_t> any_rate(1, UINT32_MAX);
  std::uniform_int_distribution<std::uint32_t> audio_rate(1, 200000);
  std::uniform_int_distribution<std::uint32_t> small(1, 400);
  std::uniform_int_distribution<std::uint32_t> divisor(1, 2000);
  for (int round = 0; round < 300; ++round) {
    std::uint32_t source_rate = 0;
    std::uint32_t dest_rate = 0;
    switch (round % 3) {
      case 0:
        source_rate = audio_rate(random);
        dest_rate = audio_rate(random);
        break;
      case 1: {
        const std::uint32_t g = divisor(random);
        source_rate = g * small(random);
        dest_rate = g * small(random);
        break;
      }
      default:
        source_rate = round % 2 ? any_rate(random) : audio_rate(random);
        dest_rate = round % 2 ? audio_rate(random) : any_rate(random);
    }
    const std::uint16_t bits = round % 2 ? 16 : 8;
    const auto block = static_cast<std::uint16_t>(
        bits / 8 + std::uniform_int_distribution<int>(0, round % 4 ? 0 : 6)(random));
    const SourceFormat format = mono_format(bits, source_rate, block);
    const auto data = random_frames(format, dest_rate, 40000, 100000, random);
    std::uniform_int_distribution<std::size_t> read(1, chunk_size_for(format, dest_rate));
    std::uniform_int_distribution<std::size_t> room(1, max_chunk_codes);
    for (const EncodePath path : paths) {
      expect_same_choice(
          format, dest_rate, data, [&] { return read(random); }, [&] { return room(random); },
          path);
      if (testing::Test::HasFatalFailure()) {
        FAIL() << source_rate << " -> " << dest_rate << ", " << bits << "-bit frames of " << block
               << " bytes, path " << static_cast<int>(path);
      }
    }
  }
}
