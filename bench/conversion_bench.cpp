// The conversion loop over an in-memory source, in chunks of the size the
// program reads, without any I/O: codes per second for each rate path.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "convert/conversion.h"
#include "encode/greedy_encoder.h"
#include "encode/greedy_in_lanes.h"
#include "source_format.h"
#include "wav_fixture.h"

namespace {

// Counts what it is given and keeps nothing.
class NullWriter final : public ByteWriter {
 public:
  // Returning true tells the conversion that the write succeeded, so no failure path enters the
  // timing. DoNotOptimize makes the compiler treat the pointer as used, though the bytes are never
  // read here.
  bool write(const std::uint8_t* bytes, std::size_t size) override {
    benchmark::DoNotOptimize(bytes);
    written += size;
    return true;
  }
  std::uint64_t written = 0;
};

// The conversion in chunks of the size the program reads, with `encoder`.
std::uint64_t convert_all(const SourceFormat& format, std::uint32_t dest_rate,
                          const std::vector<std::uint8_t>& data, CodeEncoder& encoder) {
  // The chunk size depends on the format and the destination rate, so it is worked out for each
  // pair rather than fixed.
  const std::size_t chunk = chunk_size_for(format, dest_rate);
  NullWriter dest;
  Conversion conversion(format, dest_rate, encoder, dest);
  // The last chunk may be shorter, which is why add_chunk gets the smaller of the chunk size and
  // the bytes left.
  for (std::size_t at = 0; at < data.size(); at += chunk) {
    conversion.add_chunk(data.data() + at, std::min(chunk, data.size() - at));
    // Room is checked after each chunk, so the next add_chunk never starts on a conversion that
    // has reported itself full.
    if (!conversion.has_room()) conversion.hand_over();
  }
  // The count is read after finish(), so codes produced while finishing are included.
  conversion.finish();
  return conversion.packer().codes();
}

// One code at a time, with the reference greedy encoder.
void convert_in_memory(benchmark::State& bench, std::uint16_t bits, std::uint32_t source_rate,
                       std::uint32_t dest_rate) {
  const SourceFormat format = mono_format(bits, source_rate);
  Signal signal(Signal::noisy_sine, source_rate);
  std::vector<std::uint8_t> data;
  while (data.size() < 4000000) signal.append_frame(data, bits);
  std::uint64_t codes = 0;
  for (auto _ : bench) {
    // A new encoder for each iteration makes the passes alike, since none starts from the state
    // another left. Its construction is part of the time.
    GreedyEncoder encoder;
    codes += convert_all(format, dest_rate, data, encoder);
  }
  // Items are codes written, not frames read, summed over the iterations. At 16 bits, 4000000
  // bytes are 2000000 frames, which at 44100 to 15600 Hz give about 707000 codes per pass.
  bench.SetItemsProcessed(static_cast<std::int64_t>(codes));
  bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations() * data.size()));
}

// The program's loop for the greedy encoder: chunks gathered into batches
// and encoded in lanes, on the given path.
void convert_batched(benchmark::State& bench, EncodePath path, std::uint16_t bits,
                     std::uint32_t source_rate, std::uint32_t dest_rate, Signal::Kind kind) {
  // Leaving before the loop reports the benchmark as skipped instead of running instructions this
  // CPU lacks. The portable and single paths need no such test.
  if ((path == EncodePath::avx2 && !cpu_has_avx2()) ||
      (path == EncodePath::avx512 && !cpu_has_avx512())) {
    bench.SkipWithError("not on this CPU");
    return;
  }
  const SourceFormat format = mono_format(bits, source_rate);
  Signal signal(kind, source_rate);
  std::vector<std::uint8_t> data;
  // Several full batches of codes on every path: 16 MB.
  while (data.size() < 16000000) signal.append_frame(data, bits);
  std::uint64_t codes = 0;
  std::uint64_t kept = 0;
  for (auto _ : bench) {
    GreedyInLanes encoder(path);
    codes += convert_all(format, dest_rate, data, encoder);
    // The counts belong to this iteration's encoder, so they must be added up before it goes out
    // of scope.
    kept += encoder.lanes().counts().kept;
  }
  // Both sums run over the same iterations, so the share doesn't depend on how many there were.
  // The casts avoid an integer division, which would drop the fraction.
  bench.counters["kept"] = static_cast<double>(kept) / static_cast<double>(codes);
  bench.SetItemsProcessed(static_cast<std::int64_t>(codes));
  bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations() * data.size()));
}

}  // namespace

// Registers one case on four paths, the path's name put before the case's, as in
// avx2_16bit_44100_to_15600. The variable arguments are those of convert_batched after the path,
// in its order. The last registration has no semicolon, as the use supplies it.
#define ZELK_BATCHED(name, ...)                                                        \
  BENCHMARK_CAPTURE(convert_batched, avx512_##name, EncodePath::avx512, __VA_ARGS__)   \
      ->Unit(benchmark::kMillisecond);                                                 \
  BENCHMARK_CAPTURE(convert_batched, avx2_##name, EncodePath::avx2, __VA_ARGS__)       \
      ->Unit(benchmark::kMillisecond);                                                 \
  BENCHMARK_CAPTURE(convert_batched, scalar_##name, EncodePath::portable, __VA_ARGS__) \
      ->Unit(benchmark::kMillisecond);                                                 \
  BENCHMARK_CAPTURE(convert_batched, single_##name, EncodePath::single, __VA_ARGS__)   \
      ->Unit(benchmark::kMillisecond)

ZELK_BATCHED(16bit_44100_to_15600, 16, 44100, 15600, Signal::noisy_sine);
ZELK_BATCHED(8bit_22050_to_15600, 8, 22050, 15600, Signal::noisy_sine);
ZELK_BATCHED(16bit_44100_to_44100, 16, 44100, 44100, Signal::noisy_sine);
// The rate doubles here: 16000000 one-byte frames become about 32000000 codes.
ZELK_BATCHED(8bit_7800_to_15600, 8, 7800, 15600, Signal::noisy_sine);
// The same rates and width as the 44100 to 44100 case above, so a difference between the two comes
// from the signal.
ZELK_BATCHED(16bit_silence_44100_to_44100, 16, 44100, 44100, Signal::constant);

// These passes read 4 MB against the 16 MB of the batched ones, so compare codes per second, not
// milliseconds.
BENCHMARK_CAPTURE(convert_in_memory, 16bit_44100_to_15600, 16, 44100, 15600)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(convert_in_memory, 8bit_22050_to_15600, 8, 22050, 15600)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(convert_in_memory, 16bit_44100_to_44100, 16, 44100, 44100)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(convert_in_memory, 8bit_7800_to_15600, 8, 7800, 15600)
    ->Unit(benchmark::kMillisecond);
