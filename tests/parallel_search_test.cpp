#include "encode/parallel_search.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "conversion_runs.h"
#include "encode/search_encoder.h"
#include "source_format.h"
#include "sources.h"
#include "stream_codes.h"

namespace {

// Short segments, so that a small file spans many of them.
ParallelSettings short_segments(std::size_t threads) {
  ParallelSettings settings;
  settings.threads = threads;
  settings.segment = 4096;
  settings.warm_up = 1024;
  settings.reach = 2048;
  return settings;
}

Sample on_scale(double v) {
  return static_cast<Sample>(std::clamp(std::lround(2048 + 2047 * v), 0L, 4095L));
}

struct Material {
  std::string name;
  std::vector<Sample> samples;
};

// Each spans about seven short segments, and ends inside one.
std::vector<Material> materials() {
  constexpr std::size_t length = 7 * 4096 + 1234;
  std::mt19937_64 random(19);
  std::vector<Material> all;
  {
    const std::vector<double> values = bench_sources::speech(15625, 2.0);
    std::vector<Sample> s;
    for (std::size_t i = 0; i < length; ++i) s.push_back(on_scale(values[i % values.size()]));
    all.push_back({"speech", s});
  }
  {
    std::vector<Sample> s;
    for (std::size_t i = 0; i < length; ++i)
      s.push_back(
          on_scale(0.6 * std::sin(2 * 3.141592653589793 * 440.0 * static_cast<double>(i) / 15625)));
    all.push_back({"steady_tone", s});
  }
  {
    std::uniform_int_distribution<int> loud(2048 - 1000, 2048 + 1000);
    std::vector<Sample> s;
    for (std::size_t i = 0; i < length; ++i) s.push_back(static_cast<Sample>(loud(random)));
    all.push_back({"loud_noise", s});
  }
  all.push_back({"digital_silence", std::vector<Sample>(length, 2048)});
  {
    std::uniform_int_distribution<int> small(-2, 2);
    std::vector<Sample> s;
    for (std::size_t i = 0; i < length; ++i) s.push_back(static_cast<Sample>(2048 + small(random)));
    all.push_back({"near_silence", s});
  }
  {
    std::uniform_int_distribution<int> loud(0, 4095);
    std::vector<Sample> s;
    for (std::size_t i = 0; i < length; ++i) {
      s.push_back(i % 7000 < 2500 ? static_cast<Sample>(loud(random)) : Sample{2048});
    }
    all.push_back({"bursts_with_gaps", s});
  }
  return all;
}

TEST(ParallelSearch, SameCodesAsOneThreadForEveryThreadCount) {
  for (const Material& material : materials()) {
    SCOPED_TRACE(material.name);
    SearchEncoder one;
    const std::vector<std::uint8_t> expected = stream_codes(one, material.samples, {100000});
    ASSERT_EQ(expected.size(), material.samples.size());
    for (const std::size_t threads : {2, 3, 7, 16}) {
      SCOPED_TRACE(threads);
      ParallelSearchEncoder whole(short_segments(threads));
      EXPECT_EQ(stream_codes(whole, material.samples, {1 << 20}), expected);
      // Eight segments, in rounds of per_thread a thread: the boundaries
      // within rounds.
      const std::size_t round = threads * ParallelSettings{}.per_thread;
      EXPECT_EQ(whole.merge_stats().boundaries, 8 - (8 + round - 1) / round);
      // In blocks of any sizes.
      ParallelSearchEncoder cut(short_segments(threads));
      EXPECT_EQ(stream_codes(cut, material.samples, {4097, 1, 333, 20000}), expected);
    }
  }
}

TEST(ParallelSearch, MostSegmentsOfSpeechAreTakenAsTheyAre) {
  const std::vector<Material> all = materials();
  ParallelSearchEncoder encoder(short_segments(8));
  stream_codes(encoder, all[0].samples, {1 << 20});
  EXPECT_EQ(encoder.merge_stats().boundaries, 7u);
  EXPECT_LT(encoder.merge_stats().rerun, 3u);
}

// With no warm-up and a checkpoint only at the boundary, a fresh encoder
// holds no undecided codes there while the true run holds them: no state
// can match, and every segment is searched again from the true state.
TEST(ParallelSearch, SegmentsThatNeverMergeAreSearchedAgain) {
  for (const Material& material : materials()) {
    SCOPED_TRACE(material.name);
    SearchEncoder one;
    const std::vector<std::uint8_t> expected = stream_codes(one, material.samples, {100000});
    for (const std::size_t threads : {2, 3, 7, 16}) {
      ParallelSettings settings = short_segments(threads);
      settings.warm_up = 0;
      settings.reach = 0;
      ParallelSearchEncoder encoder(settings);
      EXPECT_EQ(stream_codes(encoder, material.samples, {5000}), expected);
      EXPECT_EQ(encoder.merge_stats().rerun, encoder.merge_stats().boundaries);
    }
  }
}

// Checkpoints keep their states in a room of fixed size: a state that does
// not fit is never matched, not even by another that does not fit, and its
// segment is searched again from the true state, with the same codes.
TEST(ParallelSearch, StatesTooLargeForTheirRoomAreSearchedAgain) {
  const std::vector<Material> all = materials();
  const auto search = [](const Material& material, std::size_t room) {
    ParallelSettings settings = short_segments(3);
    settings.state_room = room;
    ParallelSearchEncoder encoder(settings);
    return std::make_pair(stream_codes(encoder, material.samples, {5000}), encoder.merge_stats());
  };
  for (const Material& material : all) {
    SCOPED_TRACE(material.name);
    SearchEncoder one;
    const std::vector<std::uint8_t> expected = stream_codes(one, material.samples, {100000});
    for (const std::size_t room : {0, 900, 4096}) {
      const auto [codes, stats] = search(material, room);
      EXPECT_EQ(codes, expected) << room;
      if (room == 0) {
        EXPECT_EQ(stats.rerun, stats.boundaries);
      }
    }
  }
  // Between rooms that keep no state of speech and rooms that keep most,
  // some keep some and not others.
  bool some_kept = false;
  for (std::size_t room = 500; room <= 1500 && !some_kept; room += 100) {
    const auto [codes, stats] = search(all[0], room);
    some_kept = stats.rerun > 0 && stats.rerun < stats.boundaries;
  }
  EXPECT_TRUE(some_kept);
  EXPECT_LT(search(all[0], 4096).second.rerun, 3u);
}

// What the threaded search makes of a fresh encoder: copied over another,
// used one, it is fresh again; and a copy of one midway goes on with its
// codes.
TEST(ParallelSearch, ACopiedEncoderGoesOnWithTheSameCodes) {
  const std::vector<Material> all = materials();
  const std::vector<Sample>& s = all[0].samples;
  SearchEncoder whole;
  const std::vector<std::uint8_t> expected = stream_codes(whole, s, {100000});
  SearchEncoder used;
  std::vector<std::uint8_t> codes(s.size() + used.max_held());
  used.encode(s.data(), 7000, codes.data());
  const SearchEncoder fresh;
  used = fresh;
  EXPECT_EQ(stream_codes(used, s, {3000}), expected);
  SearchEncoder midway;
  std::size_t written = midway.encode(s.data(), 9000, codes.data());
  SearchEncoder copy(midway);
  written += copy.encode(s.data() + 9000, s.size() - 9000, codes.data() + written);
  written += copy.finish(codes.data() + written);
  codes.resize(written);
  EXPECT_EQ(codes, expected);
}

// The settings the program uses, over a few of their segments.
TEST(ParallelSearch, ProgramSettingsGiveTheSameCodes) {
  const std::vector<double> values = bench_sources::music(15625, 15.0);
  std::vector<Sample> samples;
  for (const double v : values) samples.push_back(on_scale(v));
  SearchEncoder one;
  const std::vector<std::uint8_t> expected = stream_codes(one, samples, {1 << 20});
  for (const std::size_t threads : {3, 16}) {
    ParallelSettings settings;
    settings.threads = threads;
    ParallelSearchEncoder encoder(settings);
    EXPECT_EQ(stream_codes(encoder, samples, {1 << 20}), expected);
    const std::size_t segments = (samples.size() + settings.segment - 1) / settings.segment;
    const std::size_t round = threads * settings.per_thread;
    EXPECT_EQ(encoder.merge_stats().boundaries, segments - (segments + round - 1) / round);
  }
}

// Through the conversion: the same bytes, and every chunk's bytes written
// before its dot, with the codes held for a round of segments.
TEST(ParallelSearch, ConversionWritesTheSameChunks) {
  const std::vector<double> values = bench_sources::speech(44100, 6.0);
  const std::vector<std::uint8_t> data = bench_sources::sample_data(values, 16);
  const SourceFormat format = mono_format(16, 44100);
  const auto one = make_encoder(EncoderKind::search);
  const ChunkedRun expected = run_in_chunks(format, 15625, data, {3000, 17, 40000}, *one);
  for (const std::size_t threads : {2, 7}) {
    const auto encoder = make_encoder(EncoderKind::search, EncodePath::automatic, threads);
    const ChunkedRun run = run_in_chunks(format, 15625, data, {3000, 17, 40000}, *encoder);
    ASSERT_EQ(run.stream.size(), expected.stream.size());
    EXPECT_EQ(std::mismatch(run.stream.begin(), run.stream.end(), expected.stream.begin()).first -
                  run.stream.begin(),
              static_cast<std::ptrdiff_t>(run.stream.size()));
    std::vector<std::uint8_t> joined;
    for (const auto& chunk : run.chunks) joined.insert(joined.end(), chunk.begin(), chunk.end());
    EXPECT_LE(joined.size(), run.stream.size());
    EXPECT_TRUE(std::equal(joined.begin(), joined.end(), run.stream.begin()));
  }
}

// The state decides the codes: equal after the same samples from the same
// start, different from a fresh start.
TEST(ParallelSearch, StatesCompareExactly) {
  const std::vector<Material> all = materials();
  const std::vector<Sample>& s = all[0].samples;
  SearchEncoder a;
  SearchEncoder b;
  std::vector<std::uint8_t> codes(s.size() + a.max_held());
  a.encode(s.data(), 5000, codes.data());
  b.encode(s.data(), 5000, codes.data());
  SearchState sa;
  SearchState sb;
  a.export_state(sa);
  b.export_state(sb);
  EXPECT_EQ(sa, sb);
  SearchEncoder fresh;
  fresh.encode(s.data() + 4000, 1000, codes.data());
  SearchState sf;
  fresh.export_state(sf);
  EXPECT_NE(sa, sf);
}

// A state exported by one encoder and imported into a fresh one: the fresh
// one goes on with exactly the codes of the first, by either path, from
// any point (before the first codes are decided, just after a batch, in
// the middle, after a finish), and exports the same state again.
TEST(ParallelSearch, AnImportedStateGoesOnWithTheSameCodes) {
  for (const Material& material : materials()) {
    const std::vector<Sample>& s = material.samples;
    SearchEncoder whole;
    std::vector<std::uint8_t> expected(s.size() + whole.max_held());
    std::size_t written = whole.encode(s.data(), s.size(), expected.data());
    written += whole.finish(expected.data() + written);
    expected.resize(written);
    for (const std::size_t cut : {std::size_t{1}, std::size_t{100}, std::size_t{196},
                                  std::size_t{197}, std::size_t{5000}, s.size() - 3, s.size()}) {
      for (const EncodePath path : {EncodePath::portable, EncodePath::automatic}) {
        SearchEncoder first;
        std::vector<std::uint8_t> codes(s.size() + first.max_held());
        std::size_t n = first.encode(s.data(), cut, codes.data());
        SearchState state;
        first.export_state(state);
        SearchEncoder second(SearchTuning{}, path);
        ASSERT_TRUE(second.import_state(state)) << material.name << " at " << cut;
        SearchState again;
        second.export_state(again);
        EXPECT_EQ(again, state) << material.name << " at " << cut;
        n += second.encode(s.data() + cut, s.size() - cut, codes.data() + n);
        n += second.finish(codes.data() + n);
        codes.resize(n);
        EXPECT_EQ(codes, expected) << material.name << " at " << cut;
      }
    }
    // After a finish the stream may go on; so may the imported state.
    SearchEncoder first;
    std::vector<std::uint8_t> codes(2 * s.size() + first.max_held());
    std::size_t n = first.encode(s.data(), 3000, codes.data());
    n += first.finish(codes.data() + n);
    SearchState state;
    first.export_state(state);
    SearchEncoder second;
    ASSERT_TRUE(second.import_state(state));
    std::vector<std::uint8_t> tail(s.size() + first.max_held());
    std::size_t m = first.encode(s.data(), 4000, tail.data());
    m += first.finish(tail.data() + m);
    std::vector<std::uint8_t> again(s.size() + first.max_held());
    std::size_t k = second.encode(s.data(), 4000, again.data());
    k += second.finish(again.data() + k);
    tail.resize(m);
    again.resize(k);
    EXPECT_EQ(again, tail) << material.name;
  }
}

// A state no encoder of these settings holds is refused, not taken.
TEST(ParallelSearch, AStateNoEncoderHoldsIsRefused) {
  const std::vector<Material> all = materials();
  SearchEncoder a;
  std::vector<std::uint8_t> codes(6000 + a.max_held());
  a.encode(all[0].samples.data(), 6000, codes.data());
  SearchState good;
  a.export_state(good);
  ASSERT_GT(good.held, 0u);
  const std::vector<void (*)(SearchState&)> spoil = {
      [](SearchState& s) { s.survivors.pop_back(); },
      [](SearchState& s) { s.survivors.clear(); },
      [](SearchState& s) { s.best = s.survivors.size() / 3; },
      [](SearchState& s) { s.survivors[0] = 5000; },
      [](SearchState& s) { s.survivors[1] = step_count; },
      [](SearchState& s) { s.held = SearchEncoder::delay + SearchEncoder::batch + 1; },
      [](SearchState& s) { s.waiting.resize(SearchEncoder::max_look_ahead + 1); },
      [](SearchState& s) { s.ways.pop_back(); },
      [](SearchState& s) { s.ways.push_back(0); },
      [](SearchState& s) { s.ways[0] = static_cast<std::uint8_t>(s.ways[0] + 1); },
      [](SearchState& s) { s.ways[1] = 63; },
      [](SearchState& s) { s.ways[3] = 16; },
  };
  for (std::size_t i = 0; i < spoil.size(); ++i) {
    SearchState bad = good;
    spoil[i](bad);
    SearchEncoder b;
    EXPECT_FALSE(b.import_state(bad)) << "spoilt way " << i;
  }
  SearchEncoder b;
  EXPECT_TRUE(b.import_state(good));
}

}  // namespace

namespace {

// `size` bytes of 8-bit samples of a tone whose pitch rises.
std::vector<std::uint8_t> rising_tone(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t at = 0; at < size; ++at) {
    bytes[at] = static_cast<std::uint8_t>(
        128 + 100 * std::sin(static_cast<double>(at) * (0.01 + 1e-7 * at)));
  }
  return bytes;
}

}  // namespace

// On a read error the chunks before it are written, then dotted, as on one
// thread, though the threads hold a whole round of samples back.
TEST(ParallelSearch, AReadErrorWritesTheChunksBeforeIt) {
  const auto run = [](std::size_t threads) {
    CutReader source(rising_tone(300000), true);
    VectorWriter dest;
    std::vector<std::size_t> at_dots;
    EXPECT_EQ(convert(
                  mono_format(8, 15600), 15600, EncoderKind::search, source, dest,
                  [&] { at_dots.push_back(dest.bytes().size()); }, threads),
              RunOutcome::read_failed);
    return std::make_pair(dest.bytes(), at_dots);
  };
  const auto one = run(1);
  EXPECT_GT(one.first.size(), 140000u);
  EXPECT_GT(one.second.size(), 10u);
  for (const std::size_t threads : {2, 7}) {
    // Each chunk's dot comes once its codes are written but those the
    // search still held back at the time, which then go to a later chunk.
    const auto got = run(threads);
    EXPECT_EQ(got.first, one.first);
    ASSERT_EQ(got.second.size(), one.second.size());
    EXPECT_EQ(got.second.back(), one.second.back());
    for (std::size_t i = 0; i < got.second.size(); ++i) {
      const std::size_t chunk_end = std::min<std::size_t>(5000 * (i + 1), one.second.back());
      EXPECT_LE(got.second[i], chunk_end);
      EXPECT_GT(got.second[i] + SearchEncoder{}.max_held() / 2, chunk_end);
    }
  }
}
