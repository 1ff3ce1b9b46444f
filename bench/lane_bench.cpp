// The lane encoder on its own, on blocks of the size the conversion gives
// it, for each path: codes per second, the share of codes the lanes kept and
// the share written as repeats of earlier codes (exactly periodic input).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "encode/lane_encoder.h"
#include "sample_patterns.h"

namespace {

// Samples, output buffer and encoder are made before the loop, so only encode() and the two
// barriers are timed.
void lane_encoder(benchmark::State& bench, EncodePath path, Pattern pattern) {
  if ((path == EncodePath::avx2 && !cpu_has_avx2()) ||
      (path == EncodePath::avx512 && !cpu_has_avx512())) {
    bench.SkipWithError("not on this CPU");
    return;
  }
  // The fixed seed gives each path and each run the same samples for a pattern, so their figures
  // can be compared.
  std::mt19937_64 random(1);
  std::vector<Sample> samples = pattern_samples(pattern, std::size_t{1} << 20, random);
  // This extra sample lies past the end of the block: encode() is told size() - 1. The output
  // holds two codes to a byte, so 1048576 samples need 524288 bytes, and the odd sample is lost in
  // the division.
  samples.push_back(0);
  std::vector<std::uint8_t> out(samples.size() / 2);
  // One encoder serves all the iterations, so whatever state it keeps carries over from one block
  // to the next.
  LaneEncoder encoder(path);
  for (auto _ : bench) {
    encoder.encode(samples.data(), samples.size() - 1, out.data());
    benchmark::DoNotOptimize(out.data());
    // The compiler must assume the output is read here, so it can't drop or merge the stores of
    // repeated passes.
    benchmark::ClobberMemory();
  }
  const auto& counts = encoder.counts();
  // Kept, repaired and single codes make up the total. Repeated codes are not added to it, only
  // measured against it, so the two shares printed need not sum to one.
  const double all = static_cast<double>(counts.kept + counts.repaired + counts.single);
  bench.counters["kept"] = static_cast<double>(counts.kept) / all;
  bench.counters["repeated"] = static_cast<double>(counts.repeated) / all;
  bench.SetItemsProcessed(static_cast<std::int64_t>(bench.iterations() * (samples.size() - 1)));
}

}  // namespace

// The noisy sine runs on all four paths and is the one to compare them by. The AVX2 path has the
// widest set of patterns.
BENCHMARK_CAPTURE(lane_encoder, avx512_noisy_sine, EncodePath::avx512, Pattern::noisy_sine);
BENCHMARK_CAPTURE(lane_encoder, avx512_noise, EncodePath::avx512, Pattern::noise);
BENCHMARK_CAPTURE(lane_encoder, avx512_chirp, EncodePath::avx512, Pattern::chirp);
BENCHMARK_CAPTURE(lane_encoder, avx512_bursts, EncodePath::avx512, Pattern::bursts);
BENCHMARK_CAPTURE(lane_encoder, avx2_noisy_sine, EncodePath::avx2, Pattern::noisy_sine);
BENCHMARK_CAPTURE(lane_encoder, avx2_noise, EncodePath::avx2, Pattern::noise);
BENCHMARK_CAPTURE(lane_encoder, avx2_chirp, EncodePath::avx2, Pattern::chirp);
BENCHMARK_CAPTURE(lane_encoder, avx2_silence, EncodePath::avx2, Pattern::silence);
BENCHMARK_CAPTURE(lane_encoder, avx2_bursts, EncodePath::avx2, Pattern::bursts);
BENCHMARK_CAPTURE(lane_encoder, avx2_near_silence, EncodePath::avx2, Pattern::near_silence);
BENCHMARK_CAPTURE(lane_encoder, avx2_steady_tone, EncodePath::avx2, Pattern::steady_tone);
BENCHMARK_CAPTURE(lane_encoder, avx2_periodic, EncodePath::avx2, Pattern::periodic);
BENCHMARK_CAPTURE(lane_encoder, avx2_drifting_tone, EncodePath::avx2, Pattern::drifting_tone);
BENCHMARK_CAPTURE(lane_encoder, single_steady_tone, EncodePath::single, Pattern::steady_tone);
BENCHMARK_CAPTURE(lane_encoder, single_near_silence, EncodePath::single, Pattern::near_silence);
BENCHMARK_CAPTURE(lane_encoder, single_noisy_sine, EncodePath::single, Pattern::noisy_sine);
BENCHMARK_CAPTURE(lane_encoder, scalar_noisy_sine, EncodePath::portable, Pattern::noisy_sine);
BENCHMARK_CAPTURE(lane_encoder, scalar_noise, EncodePath::portable, Pattern::noise);
BENCHMARK_CAPTURE(lane_encoder, scalar_silence, EncodePath::portable, Pattern::silence);

namespace {

// The lockstep pass alone, without the checks and repairs.
void lane_kernel(benchmark::State& bench, EncodePath path) {
  if ((path == EncodePath::avx2 && !cpu_has_avx2()) ||
      (path == EncodePath::avx512 && !cpu_has_avx512())) {
    bench.SkipWithError("not on this CPU");
    return;
  }
  // The table gives both the pass to call and its number of lanes, and the buffers below are sized
  // from that number.
  const Kernels& kernels = kernels_for(path);
  std::mt19937_64 random(1);
  // Steps are counted per lane: with 8 lanes, for example, a pass would cover 65536 samples.
  const std::size_t steps = 8192;
  std::vector<Sample> samples = pattern_samples(Pattern::noisy_sine, steps * kernels.lanes, random);
  samples.push_back(0);
  std::vector<std::uint8_t> out(samples.size() / 2);
  // Each checkpoint takes two values per lane. The one added to the quotient leaves room for a
  // checkpoint beyond the whole intervals.
  std::vector<std::int16_t> saved((steps / lanes::checkpoint_every + 1) * 2 * kernels.lanes);
  // The braces zero the members that are not set below. The pass holds bare pointers into the
  // three vectors, which must therefore outlive it and not be resized.
  lanes::Lockstep pass{};
  pass.samples = samples.data();
  pass.out = out.data();
  pass.steps = steps;
  pass.warmup = 0;
  pass.lanes = kernels.lanes;
  pass.checkpoints = saved.data();
  // The lanes take adjacent stretches of the input without overlap: lane 0 starts at sample 0,
  // lane 3 at 24576. All start from the same predictor, not from where the stretch before ended,
  // so the codes are not those of one continuous stream.
  for (std::size_t l = 0; l < kernels.lanes; ++l) {
    pass.first[l] = static_cast<std::uint32_t>(l * steps);
    pass.predictor[l] = 2047;
  }
  for (auto _ : bench) {
    kernels.lockstep(pass);
    benchmark::ClobberMemory();
  }
  // A step yields one code in each lane, hence the product.
  bench.SetItemsProcessed(static_cast<std::int64_t>(bench.iterations() * steps * kernels.lanes));
}

}  // namespace

BENCHMARK_CAPTURE(lane_kernel, avx512, EncodePath::avx512);
BENCHMARK_CAPTURE(lane_kernel, avx2, EncodePath::avx2);
BENCHMARK_CAPTURE(lane_kernel, scalar, EncodePath::portable);
