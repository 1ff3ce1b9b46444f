// The frame choice alone, over an in-memory source in chunks of the size the
// program reads: codes per second for rate pairs of each way it takes (a
// strided copy, each frame repeated, the period's table, the stepper).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "convert/frame_choice.h"
#include "source_format.h"
#include "wav_fixture.h"

namespace {

void choose_all(benchmark::State& bench, std::uint16_t bits, std::uint32_t source_rate,
                std::uint32_t dest_rate) {
  const SourceFormat format = mono_format(bits, source_rate);
  Signal signal(Signal::noisy_sine, source_rate);
  std::vector<std::uint8_t> data;
  while (data.size() < 16000000) signal.append_frame(data, bits);
  const std::size_t chunk = chunk_size_for(format, dest_rate);
  std::vector<Sample> samples(max_chunk_codes);
  std::uint64_t codes = 0;
  for (auto _ : bench) {
    FrameChoice choice(format, dest_rate);
    for (std::size_t at = 0; at < data.size(); at += chunk) {
      const std::size_t n = std::min(chunk, data.size() - at);
      codes += choose_samples(choice, data.data() + at, n, samples.data(), samples.size());
      benchmark::DoNotOptimize(samples.data());
    }
  }
  bench.SetItemsProcessed(static_cast<std::int64_t>(codes));
  bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations() * data.size()));
}

}  // namespace

BENCHMARK_CAPTURE(choose_all, 16bit_44100_to_15600, 16, 44100, 15600)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(choose_all, 8bit_22050_to_15600, 8, 22050, 15600)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(choose_all, 16bit_44100_to_44100, 16, 44100, 44100)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(choose_all, 8bit_7800_to_15600, 8, 7800, 15600)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(choose_all, 8bit_11025_to_15600, 8, 11025, 15600)->Unit(benchmark::kMillisecond);
// A period of 15600 codes, still in the table; and one of 44101, stepped.
BENCHMARK_CAPTURE(choose_all, 16bit_44101_to_15600, 16, 44101, 15600)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(choose_all, 16bit_44100_to_44101, 16, 44100, 44101)
    ->Unit(benchmark::kMillisecond);
