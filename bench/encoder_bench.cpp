// greedy_step (GreedyStep) and encode_sample, the reference, on 8-bit-scale and 16-bit-scale
// signals. Each code depends on the one before, so codes per second is the
// latency of one code through the encoder state.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "encode/greedy_reference.h"
#include "wav_fixture.h"

namespace {

// `count` samples of the signal on the 12-bit scale the encoder takes.
std::vector<int> samples(Signal::Kind kind, std::uint16_t bits, std::size_t count) {
  Signal signal(kind, bits == 8 ? 22050 : 44100);
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < count; ++i) signal.append_frame(bytes, bits);
  std::vector<int> out;
  for (std::size_t i = 0; i < count; ++i) {
    out.push_back(
        bits == 8 ? bytes[i] << 4
                  : (static_cast<std::int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8) >> 4) + 2048);
  }
  return out;
}

template <std::uint8_t (*encode)(AdpcmState&, int)>
void encode_signal(benchmark::State& bench, Signal::Kind kind, std::uint16_t bits) {
  const std::vector<int> xs = samples(kind, bits, 1 << 16);
  std::vector<std::uint8_t> codes(xs.size());
  AdpcmState state;
  for (auto _ : bench) {
    for (std::size_t i = 0; i < xs.size(); ++i) codes[i] = encode(state, xs[i]);
    benchmark::DoNotOptimize(codes.data());
    benchmark::ClobberMemory();
  }
  bench.SetItemsProcessed(static_cast<std::int64_t>(bench.iterations() * xs.size()));
}

// The fast form as the conversion loop runs it, the state kept in an Encoder.
void encoder_loop(benchmark::State& bench, Signal::Kind kind, std::uint16_t bits) {
  const std::vector<int> xs = samples(kind, bits, 1 << 16);
  std::vector<std::uint8_t> codes(xs.size());
  GreedyStep encoder{AdpcmState{}};
  for (auto _ : bench) {
    for (std::size_t i = 0; i < xs.size(); ++i) codes[i] = encoder.encode(xs[i]);
    benchmark::DoNotOptimize(codes.data());
    benchmark::ClobberMemory();
  }
  bench.SetItemsProcessed(static_cast<std::int64_t>(bench.iterations() * xs.size()));
}

void fast_form(benchmark::State& bench, Signal::Kind kind, std::uint16_t bits) {
  encode_signal<greedy_step>(bench, kind, bits);
}

void reference_form(benchmark::State& bench, Signal::Kind kind, std::uint16_t bits) {
  encode_signal<encode_sample>(bench, kind, bits);
}

}  // namespace

BENCHMARK_CAPTURE(encoder_loop, noisy_sine_8bit, Signal::noisy_sine, 8);
BENCHMARK_CAPTURE(encoder_loop, noisy_sine_16bit, Signal::noisy_sine, 16);
BENCHMARK_CAPTURE(encoder_loop, noise_8bit, Signal::noise, 8);
BENCHMARK_CAPTURE(encoder_loop, noise_16bit, Signal::noise, 16);
BENCHMARK_CAPTURE(fast_form, noisy_sine_8bit, Signal::noisy_sine, 8);
BENCHMARK_CAPTURE(fast_form, noisy_sine_16bit, Signal::noisy_sine, 16);
BENCHMARK_CAPTURE(fast_form, noise_8bit, Signal::noise, 8);
BENCHMARK_CAPTURE(fast_form, noise_16bit, Signal::noise, 16);
BENCHMARK_CAPTURE(reference_form, noisy_sine_8bit, Signal::noisy_sine, 8);
BENCHMARK_CAPTURE(reference_form, noisy_sine_16bit, Signal::noisy_sine, 16);
BENCHMARK_CAPTURE(reference_form, noise_8bit, Signal::noise, 8);
BENCHMARK_CAPTURE(reference_form, noise_16bit, Signal::noise, 16);
