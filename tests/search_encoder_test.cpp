#include "encode/search_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "encode/greedy_encoder.h"
#include "encode/search_expand.h"
#include "encode/search_look_ahead.h"
#include "encode/search_order.h"
#include "encode/search_partition.h"
#include "encode/search_tables.h"
#include "encode/search_tuning.h"
#include "sound_quality.h"
#include "sources.h"
#include "wav_fixture.h"

namespace {

// All codes of a stream: those decided while encoding and the held ones.
std::vector<std::uint8_t> search_codes(SearchEncoder& encoder, const std::vector<Sample>& samples) {
  std::vector<std::uint8_t> codes(samples.size() + encoder.max_held());
  std::size_t n = encoder.encode(samples.data(), samples.size(), codes.data());
  n += encoder.finish(codes.data() + n);
  codes.resize(n);
  return codes;
}

std::vector<int> decoded(const std::vector<std::uint8_t>& codes) {
  AdpcmDecoderState state;
  std::vector<int> signal;
  for (const std::uint8_t code : codes) signal.push_back(decode_code(state, code));
  return signal;
}

// A random stream of samples: runs of noise, of full-scale square waves
// that drive the decoder into both clamps, and of silence.
std::vector<Sample> random_samples(std::uint64_t seed, std::size_t count) {
  const auto next = [&seed] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(seed >> 33);
  };
  std::vector<Sample> samples;
  while (samples.size() < count) {
    const std::uint32_t kind = next() % 3;
    const std::size_t run = 1 + next() % 400;
    for (std::size_t i = 0; i < run && samples.size() < count; ++i) {
      const std::uint32_t r = next();
      samples.push_back(static_cast<Sample>(kind == 0   ? r % 4096
                                            : kind == 1 ? (i / (1 + r % 2 + run % 9) % 2) * 4095
                                                        : 2048));
    }
  }
  return samples;
}

std::vector<std::uint8_t> sample_data(std::uint16_t bits, std::uint32_t frames, Signal signal) {
  std::vector<std::uint8_t> data;
  for (std::uint32_t i = 0; i < frames; ++i) signal.append_frame(data, bits);
  return data;
}

}  // namespace

TEST(SearchEncoder, RaisesTheStepEarlyWhenALargeRiseFollows) {
  // Targets 20 and 200 (samples 2068 and 2248), from signal 0 at step 16.
  // Greedy: code 4 rebuilds 2 + 16 = 18 (step index 2, step 19), then code 7
  // adds 2 + 19 + 9 + 4 = 34: 52. Squared error 2^2 + 148^2 = 21908.
  // Code 7 first rebuilds 2 + 16 + 8 + 4 = 30, a worse first sample, but
  // lifts the step index to 8 (step 34): code 7 then adds 4 + 34 + 17 + 8 =
  // 63, reaching 93. Squared error 10^2 + 107^2 = 11549, the least of any
  // two codes (no first code reaches higher, nor a larger step).
  const std::vector<Sample> samples = {2068, 2248};
  GreedyEncoder greedy;
  std::uint8_t greedy_codes[2];
  greedy.encode(samples.data(), 2, greedy_codes);
  EXPECT_EQ(greedy_codes[0], 4);
  EXPECT_EQ(greedy_codes[1], 7);

  // In a beam of one state, the look-ahead is what keeps the climb: code 7
  // first ranks 10^2 + 107^2 / 4 = 2962, code 4 first 2^2 + 148^2 / 4 =
  // 5480 (a quarter of the continuation's cost). Without the look-ahead the
  // beam of one keeps the nearer first code and writes the greedy pair. A
  // wider beam without the look-ahead keeps both first codes and finds the
  // climb on its own.
  for (const EncodePath path : {EncodePath::portable, EncodePath::automatic}) {
    SearchTuning one;
    one.width = one.edge_width = 1;
    SearchEncoder looking(one, path);
    EXPECT_EQ(search_codes(looking, samples), (std::vector<std::uint8_t>{7, 7}));
    one.look_ahead = 0;
    SearchEncoder blind(one, path);
    EXPECT_EQ(search_codes(blind, samples), (std::vector<std::uint8_t>{4, 7}));
    SearchTuning wide;
    wide.look_ahead = 0;
    SearchEncoder beam(wide, path);
    EXPECT_EQ(search_codes(beam, samples), (std::vector<std::uint8_t>{7, 7}));
  }

  SearchEncoder search;
  const std::vector<std::uint8_t> codes = search_codes(search, samples);
  EXPECT_EQ(codes, (std::vector<std::uint8_t>{7, 7}));
  EXPECT_EQ(decoded(codes), (std::vector<int>{30, 93}));
  EXPECT_EQ(search.squared_error(), 11549u);
}

TEST(SearchEncoder, PreparesForTheEdgesOfASquareWave) {
  // The quality benchmark's music, one second of it: a square-wave lead
  // with a large edge every 18 codes or so, its level and the bass decaying
  // between notes, so that the step has fallen by each edge. Trying the
  // codes around the nearest and those that lift the step by 4 or 6 just
  // before an edge, and ranking by a continuation that climbs, lands the
  // edges better: 0.5 dB or more over the search without either. Keeping
  // twice the states there, for the paths that climb early, adds a little
  // more (0.07 dB here).
  constexpr std::uint32_t dest_rate = 15625;
  const SourceFormat format = mono_format(16, 44100);
  const auto data =
      bench_sources::sample_data(bench_sources::make(bench_sources::Kind::music, 44100, 1.0), 16);
  const std::size_t chunk = chunk_size_for(format, dest_rate);
  const std::vector<int> targets = conversion_targets(format, dest_rate, data);
  SearchTuning plain;
  plain.edges = false;
  plain.look_climb = false;
  plain.edge_width = plain.width;
  SearchTuning narrow;
  narrow.edge_width = narrow.width;
  for (const EncodePath path : {EncodePath::portable, EncodePath::automatic}) {
    const auto snr_of = [&](const SearchTuning& tuning) {
      return snr_db(targets, convert_data(format, dest_rate, data, chunk, EncoderKind::search,
                                          std::make_unique<SearchEncoder>(tuning, path)));
    };
    const double search = snr_of(SearchTuning{});
    const double without = snr_of(plain);
    const double narrower = snr_of(narrow);
    EXPECT_GE(search, without + 0.5) << search << " dB, " << without << " without";
    EXPECT_GE(search, narrower + 0.05) << search << " dB, " << narrower << " never wider";
  }
}

TEST(SearchEncoder, ItsDecoderIsTheDecoderCore) {
  // Every transition: each signal, step index and code.
  for (int signal = -2048; signal <= 2047; ++signal) {
    for (int index = 0; index < step_count; ++index) {
      for (std::uint8_t code = 0; code < 16; ++code) {
        AdpcmDecoderState core{static_cast<std::int16_t>(signal), static_cast<std::int16_t>(index)};
        const AdpcmDecoderState model = search_model::apply_code(core, code);
        decode_code(core, code);
        if (model.signal != core.signal || model.step_index != core.step_index) {
          FAIL() << "signal " << signal << ", step index " << index << ", code " << int{code};
        }
      }
    }
  }
  // Random streams that run into both clamps: runs of large rises and falls
  // between random codes.
  std::uint64_t seed = 99;
  const auto next = [&seed] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(seed >> 33);
  };
  int clamped = 0;
  for (int stream = 0; stream < 200; ++stream) {
    AdpcmDecoderState core;
    AdpcmDecoderState model;
    for (int i = 0; i < 2000; ++i) {
      const std::uint32_t r = next();
      const auto code = static_cast<std::uint8_t>(r % 4 == 0 ? (r & 8) | 7 : r % 16);
      model = search_model::apply_code(model, code);
      decode_code(core, code);
      ASSERT_EQ(model.signal, core.signal) << "stream " << stream << " code " << i;
      ASSERT_EQ(model.step_index, core.step_index) << "stream " << stream << " code " << i;
      clamped += core.signal == 2047 || core.signal == -2048;
    }
  }
  EXPECT_GT(clamped, 1000) << "the streams reach the clamps";

  // And along the path it chooses, the error the search counts is the one
  // the decoder core rebuilds.
  std::vector<Sample> samples;
  Signal noise(Signal::noisy_sine, 15625);
  for (int i = 0; i < 20000; ++i)
    samples.push_back(static_cast<Sample>(2048 + 2047 * noise.next()));
  SearchEncoder search;
  const std::vector<std::uint8_t> codes = search_codes(search, samples);
  ASSERT_EQ(codes.size(), samples.size());
  std::vector<int> targets;
  for (const Sample s : samples) targets.push_back(s - 2048);
  EXPECT_EQ(search.squared_error(), squared_error(targets, decoded(codes)));
}

TEST(SearchEncoder, TheStreamDoesNotDependOnTheChunks) {
  struct Case {
    std::uint16_t bits;
    std::uint32_t source_rate, dest_rate, frames;
  };
  const Case cases[] = {
      {8, 22050, 15625, 12001},
      {16, 44100, 15625, 20000},
      {8, 7800, 15600, 12000},  // twice the rate: 19999 codes from the first chunk
  };
  for (const auto& c : cases) {
    const SourceFormat format = mono_format(c.bits, c.source_rate);
    const auto data = sample_data(c.bits, c.frames, Signal(Signal::noisy_sine, c.source_rate));
    const std::size_t real = chunk_size_for(format, c.dest_rate);
    const auto whole = convert_data(format, c.dest_rate, data, real, EncoderKind::search);
    // The same length as the default's, other codes.
    const auto greedy = convert_data(format, c.dest_rate, data, real, EncoderKind::greedy);
    EXPECT_EQ(whole.size(), greedy.size());
    EXPECT_NE(whole, greedy);
    const std::size_t frame = format.block_align;
    for (const std::size_t chunk : {std::size_t{1} * frame, 7 * frame, 9999 - 9999 % frame}) {
      EXPECT_EQ(convert_data(format, c.dest_rate, data, chunk, EncoderKind::search), whole)
          << c.bits << "-bit " << c.source_rate << " Hz in chunks of " << chunk;
    }
  }
}

TEST(SearchEncoder, SoundsBetterThanTheDefaultOnEveryFixture) {
  struct Case {
    const char* name;
    std::uint16_t bits;
    Signal::Kind kind;
    int level;
    double gain;  // the least gain over the default, dB
  };
  // A floor on three fixtures, where the search gains 4 to 6 dB, and never
  // worse on the others.
  const Case cases[] = {
      {"noisy sine, 8-bit", 8, Signal::noisy_sine, 0, 3},
      {"chirp, 16-bit", 16, Signal::chirp, 0, 3},
      {"noise, 16-bit", 16, Signal::noise, 0, 3},
      {"sine, 8-bit", 8, Signal::sine, 0, 0},
      {"noise, 8-bit", 8, Signal::noise, 0, 0},
      {"chirp, 8-bit", 8, Signal::chirp, 0, 0},
      {"noisy sine, 16-bit", 16, Signal::noisy_sine, 0, 0},
      {"constant, 8-bit", 8, Signal::constant, 200, 0},
      {"constant, 16-bit", 16, Signal::constant, -12345, 0},
  };
  constexpr std::uint32_t rate = 22050;
  for (const auto& c : cases) {
    const SourceFormat format = mono_format(c.bits, rate);
    const auto data = sample_data(c.bits, rate, Signal(c.kind, rate, c.level));
    const std::size_t chunk = chunk_size_for(format, 15625);
    const std::vector<int> targets = conversion_targets(format, 15625, data);
    const double greedy =
        snr_db(targets, convert_data(format, 15625, data, chunk, EncoderKind::greedy));
    const double search =
        snr_db(targets, convert_data(format, 15625, data, chunk, EncoderKind::search));
    EXPECT_GE(search, greedy + c.gain)
        << c.name << ": " << search << " dB, " << greedy << " by default";
  }
}

TEST(SearchEncoder, TheLookAheadCostsTheNearestCodeOverTheNextTargets) {
  // From signal 0 at step 16, targets 20 and 200 as above: the nearest codes
  // are 4 (18, error 2, step index 2) and 7 (52, error 148): 4 + 21904.
  // From 2040 at step index 48 (step 1552), target 2047: the smallest rise,
  // 194, clamps at 2047 (error 0), and the step index falls to 47 (step
  // 1411). Then target -2048: the largest fall, 176 + 1411 + 705 + 352 =
  // 2644, lands at -597, error 1451.
  const int rise[] = {20, 200};
  const int clamp[] = {2047, -2048};
  struct Case {
    std::int32_t signal, step_index;
    const int* targets;
    int count;
    std::uint32_t cost;
  };
  const Case cases[] = {
      {0, 0, rise, 2, 4 + 148 * 148},
      {0, 0, rise, 1, 4},
      {0, 0, rise, 0, 0},
      {2040, 48, clamp, 1, 0},
      {2040, 48, clamp, 2, 1451 * 1451},
  };
  for (const Case& c : cases) {
    std::int32_t signals[8];
    std::int32_t indices[8];
    std::fill(signals, signals + 8, c.signal);
    std::fill(indices, indices + 8, c.step_index);
    std::uint32_t costs[8] = {};
    search_look_ahead::costs_portable(signals, indices, 8, c.targets, c.count, false, costs);
    EXPECT_EQ(costs[0], c.cost) << c.signal << " at step index " << c.step_index;
    EXPECT_EQ(costs[7], c.cost);
  }
  // From 0 at step 16, targets 2 and 200: the nearest codes rebuild 2 (the
  // step index stays 0), then 2 + 2 + 16 + 8 + 4 = 32, error 168. A first
  // code of magnitude 4 rebuilds 18 (error 16) at step index 2 (step 19),
  // then 18 + 2 + 19 + 9 + 4 = 52, error 148: 256 + 21904 < 28224.
  const int lifted[] = {2, 200};
  for (const bool lift : {false, true}) {
    const std::int32_t signals[8] = {};
    const std::int32_t indices[8] = {};
    std::uint32_t costs[8] = {};
    search_look_ahead::costs_portable(signals, indices, 8, lifted, 2, lift, costs);
    EXPECT_EQ(costs[0], lift ? 256u + 148 * 148 : 168u * 168) << "lift " << lift;
  }
  // Two first codes of magnitude 7 climb: 2 + 16 + 8 + 4 = 30 (error 28)
  // at step index 8 (step 34), then 30 + 4 + 34 + 17 + 8 = 93, error 107:
  // 784 + 11449, less than either continuation above.
  for (const bool lift : {false, true}) {
    const std::int32_t signals[8] = {};
    const std::int32_t indices[8] = {};
    std::uint32_t costs[8] = {};
    search_look_ahead::costs_portable(signals, indices, 8, lifted, 2, lift, costs, true);
    EXPECT_EQ(costs[0], 28u * 28 + 107 * 107) << "lift " << lift;
    // Over one target the climb's first code costs more than the nearest.
    search_look_ahead::costs_portable(signals, indices, 8, lifted, 1, lift, costs, true);
    EXPECT_EQ(costs[0], 0u) << "lift " << lift;
  }
}

namespace {

// The look-ahead of `fast` against the portable loop: every step index at
// signals across the range, against targets that reach both clamps, over
// every count of targets.
void look_aheads_agree(const Kernels& fast) {
  std::uint64_t seed = 7;
  const auto next = [&seed] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(seed >> 33);
  };
  for (int round = 0; round < 2000; ++round) {
    std::int32_t signals[64];
    std::int32_t indices[64];
    for (int i = 0; i < 64; ++i) {
      signals[i] = static_cast<std::int32_t>(next() % 4096) - 2048;
      indices[i] = static_cast<std::int32_t>(next() % step_count);
    }
    int targets[SearchEncoder::max_look_ahead];
    for (int& t : targets)
      t = next() % 4 == 0 ? (next() % 2 ? 2047 : -2048) : int(next() % 4096) - 2048;
    const int count = round % (SearchEncoder::max_look_ahead + 1);
    std::uint32_t portable[64];
    std::uint32_t costs[64];
    const bool lift = round % 2 == 1;
    const bool climb = round % 4 >= 2;
    // Whole registers of states, odd and even counts of them.
    const std::size_t states = 8 * (1 + static_cast<std::size_t>(round / 4) % 8);
    search_look_ahead::costs_portable(signals, indices, states, targets, count, lift, portable,
                                      climb);
    fast.look_ahead(signals, indices, states, targets, count, lift, costs, climb);
    for (std::size_t i = 0; i < states; ++i) {
      ASSERT_EQ(costs[i], portable[i])
          << "round " << round << " lane " << i << " lift " << lift << " climb " << climb;
    }
  }
}

}  // namespace

TEST(SearchEncoder, AvxAndPortableLookAheadsAgree) {
  if (!cpu_has_avx2()) GTEST_SKIP() << "no AVX2 on this CPU or build";
  look_aheads_agree(kernels_for(EncodePath::avx2));
}

TEST(SearchEncoder, Avx512AndPortableLookAheadsAgree) {
  if (!cpu_has_avx512()) GTEST_SKIP() << "no AVX-512 on this CPU or build";
  ASSERT_TRUE(kernels_for(EncodePath::avx512).avx512);
  look_aheads_agree(kernels_for(EncodePath::avx512));
}

// In the page's build with WebAssembly's SIMD128 (build-web-tests).
TEST(SearchEncoder, Simd128AndPortableLookAheadsAgree) {
  if (!cpu_has_simd128()) GTEST_SKIP() << "not a build for WebAssembly with SIMD128";
  ASSERT_TRUE(kernels_for(EncodePath::automatic).simd128);
  look_aheads_agree(kernels_for(EncodePath::automatic));
}

// Every count of keys the sort takes, keys far apart and keys that differ
// in their lowest bits alone (the candidate's number), against std::sort.
TEST(SearchEncoder, Avx512SortOrdersTheKeys) {
  if (!cpu_has_avx512()) GTEST_SKIP() << "no AVX-512 on this CPU or build";
  const auto sort_keys = kernels_for(EncodePath::avx512).sort_keys;
  ASSERT_NE(sort_keys, nullptr);
  std::uint64_t seed = 11;
  const auto next = [&seed] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return seed >> 4;
  };
  for (int round = 0; round < 3000; ++round) {
    const std::size_t count = 1 + static_cast<std::size_t>(round) % search_order::max_keys;
    std::vector<std::uint64_t> keys;
    while (keys.size() < count) {
      const std::uint64_t k = round % 3 == 0 ? (next() % 4) << 11 | next() % 2048 : next();
      if (std::find(keys.begin(), keys.end(), k) == keys.end()) keys.push_back(k);
    }
    std::vector<std::uint64_t> sorted(search_order::max_keys, 0);
    std::copy(keys.begin(), keys.end(), sorted.begin());
    sort_keys(sorted.data(), count);
    std::sort(keys.begin(), keys.end());
    sorted.resize(count);
    ASSERT_EQ(sorted, keys) << "round " << round << ", " << count << " keys";
  }
}

namespace {

// The split of `fast` against the portable loop: every count of candidates
// over a few registers, with costs on both sides of the bound and of the
// limit above the least, and at the ends of the 32-bit range.
void splits_agree(const Kernels& fast) {
  std::uint64_t seed = 11;
  const auto next = [&seed] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(seed >> 32);
  };
  for (int round = 0; round < 3000; ++round) {
    const std::size_t count = static_cast<std::size_t>(round % 40) + 1;
    const std::uint32_t base = next() % 3 == 0 ? 0 : next() % 0x80000000u;
    const std::uint32_t bound = next() % 4 == 0 ? 0 : next() % 5000;
    const std::uint32_t limit = bound + 1 + next() % 5000;
    std::uint32_t costs[40];
    std::int32_t signals[40];
    std::int32_t indices[40];
    std::uint32_t states[40];
    for (std::size_t i = 0; i < 40; ++i) {
      const std::uint32_t pick = next() % 6;
      const std::uint32_t above = pick == 0   ? bound
                                  : pick == 1 ? limit
                                  : pick == 2 ? limit - 1
                                  : pick == 3 ? next() % 0x80000000u
                                              : next() % (limit + 100);
      costs[i] = base + above;
      signals[i] = static_cast<std::int32_t>(next() % 4096) - 2048;
      indices[i] = static_cast<std::int32_t>(next() % step_count);
      states[i] = static_cast<std::uint32_t>(indices[i]) << 12 |
                  static_cast<std::uint32_t>(signals[i] + 2048);
    }
    costs[next() % count] = base;  // the least, in any lane
    struct Out {
      std::int32_t signals[48] = {};
      std::int32_t indices[48] = {};
      std::uint16_t lists[96] = {};
    } portable, fast_out;
    const auto split_into = [&](Out& out, void (*split)(search_partition::Split&)) {
      search_partition::Split s{costs,     states,         count,       0,
                                bound,     limit,          out.signals, out.indices,
                                out.lists, out.lists + 48, 0,           0};
      split(s);
      return std::tuple<std::size_t, std::size_t, std::uint32_t>{s.in_front, s.in_rest, s.least};
    };
    const auto sides = split_into(portable, search_partition::split_portable);
    ASSERT_EQ(split_into(fast_out, fast.split), sides) << "round " << round;
    const std::uint32_t least = *std::min_element(costs, costs + count);
    std::size_t in_front = 0;
    std::size_t in_rest = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint32_t above = costs[i] - least;
      in_front += above <= bound;
      in_rest += above > bound && above < limit;
    }
    ASSERT_EQ(sides,
              (std::tuple<std::size_t, std::size_t, std::uint32_t>{in_front, in_rest, least}));
    for (std::size_t i = 0; i < in_front; ++i) {
      ASSERT_EQ(fast_out.lists[i], portable.lists[i]) << "round " << round << " front " << i;
      ASSERT_EQ(fast_out.signals[i], portable.signals[i]);
      ASSERT_EQ(fast_out.indices[i], portable.indices[i]);
      ASSERT_EQ(portable.signals[i], signals[portable.lists[i]]);
      ASSERT_EQ(portable.indices[i], indices[portable.lists[i]]);
    }
    for (std::size_t i = 0; i < in_rest; ++i) {
      ASSERT_EQ(fast_out.lists[48 + i], portable.lists[48 + i])
          << "round " << round << " rest " << i;
    }
  }
}

// The tries of `fast` against the portable loop: survivors anywhere, near
// the clamped ends and at every step index, targets on both sides, with and
// without a jump ahead and the lifting move: the same tries in the same
// order, and each the decoder's own step from its parent.
void tries_agree(const Kernels& fast) {
  std::uint64_t seed = 5;
  const auto next = [&seed] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(seed >> 32);
  };
  for (int round = 0; round < 3000; ++round) {
    const std::size_t parents = static_cast<std::size_t>(round % 32) + 1;
    std::int32_t signals[32];
    std::int32_t indices[32];
    std::uint32_t costs[32];
    for (std::size_t i = 0; i < parents; ++i) {
      const std::uint32_t pick = next() % 4;
      signals[i] = pick == 0   ? 2047 - static_cast<std::int32_t>(next() % 40)
                   : pick == 1 ? -2048 + static_cast<std::int32_t>(next() % 40)
                               : static_cast<std::int32_t>(next() % 4096) - 2048;
      indices[i] = static_cast<std::int32_t>(next() % step_count);
      costs[i] = next() % (1u << 30);
    }
    search_expand::Expansion x{};
    x.signals = signals;
    x.step_indices = indices;
    x.costs = costs;
    x.parents = parents;
    x.target = static_cast<int>(next() % 4096) - 2048;
    x.nearest = 3;
    x.lift = next() % 4 != 0;
    x.jump_size = next() % 3 == 0 ? 0 : static_cast<int>(next() % 4096);
    x.jump_up = next() % 2 == 0;
    std::uint32_t portable_words[32 * 9 + 8];
    std::uint32_t fast_words[32 * 9 + 8];
    std::uint64_t portable_paths[32 * 9 + 8];
    std::uint64_t fast_paths[32 * 9 + 8];
    std::uint32_t portable_origins[32 * 9 + 8];
    std::uint32_t fast_origins[32 * 9 + 8];
    x.slot_mask = round % 2 == 0 ? 4095 : 16383;
    x.words = portable_words;
    x.paths = portable_paths;
    x.origins = portable_origins;
    search_expand::tries_portable(x);
    const std::size_t count = x.count;
    x.words = fast_words;
    x.paths = fast_paths;
    x.origins = fast_origins;
    fast.expand(x);
    ASSERT_EQ(x.count, count) << "round " << round;
    std::size_t last_parent = 0;
    for (std::size_t i = 0; i < count; ++i) {
      ASSERT_EQ(fast_words[i], portable_words[i]) << "round " << round << " try " << i;
      ASSERT_EQ(fast_paths[i], portable_paths[i]) << "round " << round << " try " << i;
      ASSERT_EQ(fast_origins[i], portable_origins[i]) << "round " << round << " try " << i;
      const std::size_t parent = portable_origins[i] & 63;
      const auto code = static_cast<std::uint8_t>(portable_origins[i] >> 6);
      ASSERT_LT(parent, parents);
      ASSERT_GE(parent, last_parent);  // in the order of the parents
      last_parent = parent;
      const AdpcmDecoderState reached = search_model::apply_code(
          {static_cast<std::int16_t>(signals[parent]), static_cast<std::int16_t>(indices[parent])},
          code);
      const std::uint32_t state = static_cast<std::uint32_t>(reached.step_index) << 12 |
                                  static_cast<std::uint32_t>(reached.signal + 2048);
      const std::uint32_t word = portable_words[i];
      ASSERT_EQ(word & ((1u << search_expand::state_bits) - 1), state);
      ASSERT_EQ(word >> search_expand::state_bits, search_expand::slot_of(state, x.slot_mask));
      const int error = x.target - reached.signal;
      ASSERT_EQ(static_cast<std::uint32_t>(portable_paths[i] >> 32),
                costs[parent] + static_cast<std::uint32_t>(error * error));
      ASSERT_EQ(static_cast<std::uint32_t>(portable_paths[i]), i);  // the try's number
    }
  }
}

}  // namespace

TEST(SearchEncoder, AvxAndPortableSplitsAgree) {
  if (!cpu_has_avx2()) GTEST_SKIP() << "no AVX2 on this CPU or build";
  splits_agree(kernels_for(EncodePath::avx2));
}

TEST(SearchEncoder, AvxAndPortableTriesAgree) {
  if (!cpu_has_avx2()) GTEST_SKIP() << "no AVX2 on this CPU or build";
  tries_agree(kernels_for(EncodePath::avx2));
}

// In the page's build with WebAssembly's SIMD128 (build-web-tests).
TEST(SearchEncoder, Simd128AndPortableSplitsAgree) {
  if (!cpu_has_simd128()) GTEST_SKIP() << "not a build for WebAssembly with SIMD128";
  ASSERT_NE(kernels_for(EncodePath::automatic).split, &search_partition::split_portable);
  splits_agree(kernels_for(EncodePath::automatic));
}

TEST(SearchEncoder, Simd128AndPortableTriesAgree) {
  if (!cpu_has_simd128()) GTEST_SKIP() << "not a build for WebAssembly with SIMD128";
  ASSERT_NE(kernels_for(EncodePath::automatic).expand, &search_expand::tries_portable);
  tries_agree(kernels_for(EncodePath::automatic));
}

namespace {

// The codes of a fast path (AVX2 or AVX-512; automatic: SIMD128 in the
// page's build) against the portable path's, over every knob that changes
// which kernels run.
void fast_and_portable_paths_write_the_same_codes(EncodePath path) {
  struct Case {
    std::size_t width;
    int nearest;
    std::size_t per_index;
    int look_ahead;
    bool lift, look_lift, edges, look_climb;
    std::size_t edge_width;
  };
  const Case cases[] = {
      {16, 3, 8, 4, true, true, true, true, 32},  {32, 2, 4, 6, false, true, true, true, 40},
      {5, 1, 64, 8, true, false, true, true, 64}, {64, 15, 2, 1, false, false, false, false, 64},
      {24, 3, 8, 4, true, true, true, true, 24},  {16, 3, 8, 4, true, true, false, true, 16},
      {16, 2, 8, 5, true, true, true, false, 20}};
  for (const Case& c : cases) {
    for (std::uint64_t seed = 1; seed <= 3; ++seed) {
      const std::vector<Sample> samples = random_samples(seed, 5000);
      SearchTuning settings;
      settings.width = c.width;
      settings.nearest = c.nearest;
      settings.per_index = c.per_index;
      settings.look_ahead = c.look_ahead;
      settings.lift = c.lift;
      settings.look_lift = c.look_lift;
      settings.edges = c.edges;
      settings.look_climb = c.look_climb;
      settings.edge_width = c.edge_width;
      SearchEncoder fast(settings, path);
      ASSERT_TRUE(fast.uses_avx2() || cpu_has_simd128());
      SearchEncoder portable(settings, EncodePath::portable);
      EXPECT_FALSE(portable.uses_avx2());
      EXPECT_EQ(search_codes(fast, samples), search_codes(portable, samples))
          << "width " << c.width << ", seed " << seed;
      EXPECT_EQ(fast.squared_error(), portable.squared_error());
    }
  }
}

}  // namespace

TEST(SearchEncoder, AvxAndPortablePathsWriteTheSameCodes) {
  if (!cpu_has_avx2()) GTEST_SKIP() << "no AVX2 on this CPU or build";
  fast_and_portable_paths_write_the_same_codes(EncodePath::avx2);
}

TEST(SearchEncoder, Avx512AndPortablePathsWriteTheSameCodes) {
  if (!cpu_has_avx512()) GTEST_SKIP() << "no AVX-512 on this CPU or build";
  fast_and_portable_paths_write_the_same_codes(EncodePath::avx512);
}

TEST(SearchEncoder, Simd128AndPortablePathsWriteTheSameCodes) {
  if (!cpu_has_simd128()) GTEST_SKIP() << "not a build for WebAssembly with SIMD128";
  fast_and_portable_paths_write_the_same_codes(EncodePath::automatic);
}

TEST(SearchEncoder, BlocksOfAnyLengthGiveTheSameCodes) {
  // Straight to the encoder, in blocks of random lengths (1 to past the
  // held codes), and on after a finish(): the second stream goes on from
  // the end of the first as one encoder from that state would.
  std::uint64_t seed = 3;
  const auto next = [&seed] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(seed >> 33);
  };
  for (std::uint64_t stream = 1; stream <= 6; ++stream) {
    const std::vector<Sample> samples = random_samples(100 + stream, 3000 + 997 * stream);
    SearchEncoder whole_encoder;
    const std::vector<std::uint8_t> whole = search_codes(whole_encoder, samples);
    ASSERT_EQ(whole.size(), samples.size());
    SearchEncoder encoder;
    std::vector<std::uint8_t> codes;
    std::vector<std::uint8_t> out(samples.size() + encoder.max_held());
    for (std::size_t at = 0; at < samples.size();) {
      const std::size_t n = std::min<std::size_t>(samples.size() - at, 1 + next() % 300);
      const std::size_t written = encoder.encode(samples.data() + at, n, out.data());
      ASSERT_LE(written, n + encoder.max_held());
      codes.insert(codes.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(written));
      // Never more held back than it says.
      ASSERT_LE(at + n - codes.size(), encoder.max_held());
      at += n;
    }
    const std::size_t rest = encoder.finish(out.data());
    ASSERT_LE(rest, encoder.max_held());
    codes.insert(codes.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(rest));
    EXPECT_EQ(codes, whole) << "stream " << stream;
    EXPECT_EQ(encoder.squared_error(), whole_encoder.squared_error());
  }
}

TEST(SearchEncoder, NeverWorseThanTheDefaultOnTheBenchSources) {
  // The generated speech, music and noise of the quality benchmark, one
  // second each, converted at 15625 Hz: -q gains at least 4 dB on each
  // (it gains 4.5 to 7 where it comes within 0.4 dB of the best possible).
  constexpr std::uint32_t dest_rate = 15625;
  const std::pair<std::uint16_t, std::uint32_t> widths[] = {{8, 22050}, {16, 44100}};
  for (const auto& [bits, rate] : widths) {
    for (const auto kind : bench_sources::all_kinds) {
      const SourceFormat format = mono_format(bits, rate);
      const auto data = bench_sources::sample_data(bench_sources::make(kind, rate, 1.0), bits);
      const std::size_t chunk = chunk_size_for(format, dest_rate);
      const std::vector<int> targets = conversion_targets(format, dest_rate, data);
      const double greedy =
          snr_db(targets, convert_data(format, dest_rate, data, chunk, EncoderKind::greedy));
      const double search =
          snr_db(targets, convert_data(format, dest_rate, data, chunk, EncoderKind::search));
      EXPECT_GE(search, greedy + 4) << bench_sources::name_of(kind) << ", " << bits
                                    << "-bit: " << search << " dB, " << greedy << " by default";
    }
  }
}

TEST(SearchEncoder, BlocksShorterThanTheLookAheadGiveTheSameCodes) {
  // Each target is searched once the look-ahead's targets after it have
  // come, across calls of a few samples as across long ones, for every
  // reach of the look-ahead; and packed as the stream's bytes alike.
  const std::vector<Sample> samples = random_samples(41, 2500);
  const std::vector<std::size_t> blocks = {1, 2, 3, 1, 5, 7, 8, 9, 1, 1, 300, 4, 6, 17};
  for (const int look : {0, 1, 3, SearchEncoder::max_look_ahead}) {
    SearchTuning settings;
    settings.look_ahead = look;
    SearchEncoder whole_encoder(settings);
    const std::vector<std::uint8_t> whole = search_codes(whole_encoder, samples);
    SearchEncoder encoder(settings);
    SearchEncoder packing(settings);
    CodePacker packer;
    std::vector<std::uint8_t> codes;
    std::vector<std::uint8_t> out(samples.size() + encoder.max_held());
    std::vector<std::uint8_t> bytes(samples.size() / 2 + encoder.max_held());
    std::size_t packed = 0;
    for (std::size_t at = 0, i = 0; at < samples.size(); ++i) {
      const std::size_t n = std::min(samples.size() - at, blocks[i % blocks.size()]);
      const std::size_t written = encoder.encode(samples.data() + at, n, out.data());
      codes.insert(codes.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(written));
      packed += packing.encode_packed(samples.data() + at, n, packer, bytes.data() + packed);
      at += n;
    }
    const std::size_t rest = encoder.finish(out.data());
    codes.insert(codes.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(rest));
    packed += packing.finish_packed(packer, bytes.data() + packed);
    EXPECT_EQ(codes, whole) << "look-ahead " << look;
    ASSERT_EQ(packed, whole.size() / 2) << "look-ahead " << look;
    for (std::size_t b = 0; b < packed; ++b) {
      ASSERT_EQ(bytes[b], whole[2 * b] | whole[2 * b + 1] << 4) << "look-ahead " << look;
    }
  }
}
