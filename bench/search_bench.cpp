// The searching encoder of -q: codes per second on the generated sources,
// for the encoder alone and for the whole conversion at 15625 Hz, over a
// few search widths (16 is -q's). 250,000 codes per second is 16 times
// real time at 15625 Hz.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "encode/search_encoder.h"
#include "encode/search_tuning.h"
#include "sound_quality.h"
#include "sources.h"

namespace {

constexpr std::uint32_t dest_rate = 15625;

struct Source {
  SourceFormat format;
  std::vector<std::uint8_t> data;
  std::vector<Sample> samples;  // the conversion's targets, on the encoder's scale
};

Source make_source(bench_sources::Kind kind, std::uint16_t bits) {
  const std::uint32_t rate = bits == 8 ? 22050 : 44100;
  Source s{mono_format(bits, rate),
           bench_sources::sample_data(bench_sources::make(kind, rate, 2.0), bits),
           {}};
  for (const int target : conversion_targets(s.format, dest_rate, s.data))
    s.samples.push_back(static_cast<Sample>(target + 2048));
  return s;
}

void search_encoder(benchmark::State& bench, bench_sources::Kind kind, std::uint16_t bits) {
  const Source s = make_source(kind, bits);
  const auto width = static_cast<std::size_t>(bench.range(0));
  std::vector<std::uint8_t> codes(s.samples.size() + SearchEncoder().max_held());
  for (auto _ : bench) {
    SearchTuning settings;
    settings.width = width;
    SearchEncoder encoder(settings);
    std::size_t n = encoder.encode(s.samples.data(), s.samples.size(), codes.data());
    n += encoder.finish(codes.data() + n);
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
  bench.SetItemsProcessed(static_cast<std::int64_t>(bench.iterations() * s.samples.size()));
}

// The whole pipeline as zelk -q -f=15625 runs it, without the files.
void search_conversion(benchmark::State& bench, bench_sources::Kind kind, std::uint16_t bits) {
  const Source s = make_source(kind, bits);
  const std::size_t chunk = chunk_size_for(s.format, dest_rate);
  for (auto _ : bench) {
    benchmark::DoNotOptimize(convert_data(s.format, dest_rate, s.data, chunk, EncoderKind::search));
  }
  bench.SetItemsProcessed(static_cast<std::int64_t>(bench.iterations() * s.samples.size()));
}

}  // namespace

using bench_sources::Kind;
BENCHMARK_CAPTURE(search_encoder, speech_16bit, Kind::speech, 16)
    ->Arg(16)
    ->Arg(20)
    ->Arg(24)
    ->Arg(32)
    ->Arg(64)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(search_encoder, chord_8bit, Kind::chord, 8)
    ->Arg(16)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(search_encoder, pink_noise_16bit, Kind::pink_noise, 16)
    ->Arg(16)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(search_encoder, sweep_8bit, Kind::sweep, 8)
    ->Arg(16)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(search_conversion, speech_16bit, Kind::speech, 16)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(search_conversion, noise_burst_8bit, Kind::noise_burst, 8)
    ->Unit(benchmark::kMillisecond);
