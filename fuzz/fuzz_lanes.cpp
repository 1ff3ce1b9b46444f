// libFuzzer target: the lane encoder and the batched conversion loop against
// the one-code-at-a-time reference, on sample streams the input describes.
//
// The lanes only start on blocks of one warm-up more than they are (33 or
// 65): the program's warm-up of 4096 codes would need 135168 samples a run
// or more, so the target gives its lanes a warm-up of 64 (the codes are the
// same for every warm-up), and blocks of a few thousand samples reach them. The input is a recipe
// rather than the samples themselves. Byte 0 picks the path, the sample width, how the blocks are
// cut, whether the search is checked too (bits 2..3 being 10) and its threads and warm-up;
// bytes 1..4 and 5..8 are the source and destination rates (little-endian); bytes 9..11 the
// starting state. Then come segments of four bytes: a kind, a length in units of 64 samples (1024
// for the exactly periodic kinds, whose codes the encoder writes as repeats once its state recurs,
// and for the tone that drifts), and two parameters. Consecutive periodic segments make a period
// that changes mid-stream. The searching encoder on several threads, with short segments, is
// compared with it on one over the first samples. Any difference aborts.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "conversion_runs.h"
#include "convert/conversion.h"
#include "encode/greedy_encoder.h"
#include "encode/greedy_in_lanes.h"
#include "encode/lane_encoder.h"
#include "encode/parallel_search.h"
#include "encode/search_encoder.h"
#include "source_format.h"
#include "stream_codes.h"

namespace {

// Enough for several blocks of the lanes and their pauses, few enough for
// hundreds of runs a second under the sanitizers.
constexpr std::size_t most_samples = 8192;
constexpr std::size_t lane_warmup = 64;

std::uint32_t u32le(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::vector<Sample> samples_of(const std::uint8_t* data, std::size_t size) {
  std::vector<Sample> out;
  std::uint32_t seed = 1;
  for (std::size_t at = 0; at + 4 <= size && out.size() < most_samples; at += 4) {
    const int kind = data[at] % 11;
    const std::size_t unit = kind >= 7 ? 1024 : 64;
    const std::size_t length =
        std::min<std::size_t>(unit * (data[at + 1] + 1), most_samples - out.size());
    const int a = data[at + 2];
    const int b = data[at + 3];
    // Kind 8 repeats the last `back` samples before the segment.
    const std::size_t back = std::min<std::size_t>((a << 8 | b) + 1, out.size());
    const std::size_t from = out.size();
    std::size_t drift_period = 2;  // kind 10's period, where it began, and periods since it grew
    std::size_t drift_start = 0;
    std::size_t drift_count = 0;
    for (std::size_t i = 0; i < length; ++i) {
      int x = 0;
      switch (kind) {
        case 0:  // a constant
          x = a << 4 | b >> 4;
          break;
        case 1:  // noise of a given amplitude around a level
          seed = seed * 1664525u + 1013904223u;
          x = (a << 4) + static_cast<int>(seed >> 20) % (b * 16 + 1) - b * 8;
          break;
        case 2:  // a square wave
          x = (i / (b + 1)) % 2 ? a << 4 : 4095 - (a << 4);
          break;
        case 3:  // alternating extremes
          x = i % 2 ? 4095 : 0;
          break;
        case 4:  // a ramp
          x = static_cast<int>((i * (b + 1)) % 4096);
          break;
        case 5:  // a level and its neighbours
          seed = seed * 1664525u + 1013904223u;
          x = (a << 4) + static_cast<int>(seed >> 30) - 1;
          break;
        case 6:  // raw bytes of the input, repeated
          x = data[(at + i % 4) % size] << 4;
          break;
        case 7:  // a period of a + 1 samples, of noise b wide
          x = 2048 +
              static_cast<int>((static_cast<std::uint32_t>(i % (a + 1)) * 2654435761u) >> 20) %
                  (b * 16 + 1) -
              b * 8;
          break;
        case 8:  // what came before, again and again (a constant before anything came)
          x = back == 0 ? a << 4 : out[from - back + i % back];
          break;
        case 9: {  // a triangle of period 2b + 2, a << 3 high
          const auto period = static_cast<std::size_t>(2 * b + 2);
          const std::size_t k = i % period;
          const auto up = static_cast<int>(k <= period / 2 ? k : period - k);
          x = 2048 - (a << 2) + up * (a << 3) / (b + 1);
          break;
        }
        default: {  // a sawtooth that gains a sample every a + 1 periods: never quite settles
          if (i == 0) {
            drift_period = static_cast<std::size_t>(b) + 2;
            drift_start = 0;
            drift_count = 0;
          } else if (i - drift_start == drift_period) {
            drift_start = i;
            if (++drift_count > static_cast<std::size_t>(a)) {
              drift_count = 0;
              ++drift_period;
            }
          }
          x = 1024 + static_cast<int>((i - drift_start) * 2048 / drift_period);
          break;
        }
      }
      out.push_back(static_cast<Sample>(std::clamp(x, 0, 4095)));
    }
  }
  return out;
}

void check_encoder(const std::vector<Sample>& samples, EncodePath path, AdpcmState start,
                   std::uint8_t cut) {
  const std::size_t count = samples.size() & ~std::size_t{1};
  std::vector<std::uint8_t> expected(count / 2);
  AdpcmState state = start;
  for (std::size_t i = 0; i < count; i += 2) {
    const std::uint8_t low = greedy_step(state, samples[i]);
    const std::uint8_t high = greedy_step(state, samples[i + 1]);
    expected[i / 2] = static_cast<std::uint8_t>(low | high << 4);
  }
  std::vector<Sample> padded(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(count));
  std::vector<std::uint8_t> got(count / 2);
  LaneEncoder encoder(path, start, lane_warmup);
  // One block, or blocks of a size the input picks.
  const std::size_t block =
      cut == 0 ? count : std::max<std::size_t>(2, count / (cut + 1)) & ~std::size_t{1};
  for (std::size_t at = 0; at < count; at += block) {
    const std::size_t n = std::min(block, count - at);
    encoder.encode(padded.data() + at, n, got.data() + at / 2);
  }
  if (got != expected) std::abort();
  const AdpcmState end = encoder.state();
  if (end.predictor != state.predictor || end.step_index != state.step_index) std::abort();
}

void check_conversion(const std::vector<Sample>& samples, EncodePath path, std::uint16_t bits,
                      std::uint32_t source_rate, std::uint32_t dest_rate) {
  const SourceFormat format = mono_format(bits, source_rate);
  const std::size_t chunk = chunk_size_for(format, dest_rate);
  if (source_rate == 0 || dest_rate == 0) return;
  // At most about as many codes as samples given, so the work stays bounded.
  const std::uint64_t frames = samples.size();
  if ((frames - 1) * std::uint64_t{dest_rate} / source_rate + 1 > most_samples) return;
  std::vector<std::uint8_t> data;
  for (Sample x : samples) {
    if (bits == 8) {
      data.push_back(static_cast<std::uint8_t>(x >> 4));
    } else {
      const auto s = static_cast<std::uint16_t>((x - 2048) * 16);
      data.push_back(static_cast<std::uint8_t>(s));
      data.push_back(static_cast<std::uint8_t>(s >> 8));
    }
  }
  GreedyEncoder reference;
  const ChunkedRun expected = run_in_chunks(format, dest_rate, data, {chunk}, reference);
  // A batch about as long as the longest stream: a few allocations a run.
  GreedyInLanes lanes(path, most_samples, lane_warmup);
  const ChunkedRun got = run_in_chunks(format, dest_rate, data, {chunk}, lanes);
  if (got.chunks != expected.chunks || got.codes != expected.codes) std::abort();
  // The pending code matters only when there is one.
  if ((got.codes & 1) && got.pending != expected.pending) std::abort();
}

// The search costs a hundred times the lanes' per code under the
// sanitizers: it runs on one input in four, on up to 192 samples in
// segments of one batch (64) each, so that a short stream spans several, and
// with a narrow beam (the same paths, a quarter of the states). The thread
// count and the warm-up come from `control`.
void check_search(const std::vector<Sample>& all, std::uint8_t control) {
  const std::vector<Sample> samples(
      all.begin(),
      all.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(all.size(), 192)));
  const auto codes_of = [&](CodeEncoder& encoder, std::size_t block) {
    return stream_codes(encoder, samples, {block});
  };
  SearchTuning narrow;
  narrow.width = 4;
  narrow.edge_width = 8;
  narrow.per_index = 2;
  SearchEncoder one(narrow);
  const std::vector<std::uint8_t> expected = codes_of(one, samples.size());
  ParallelSettings settings;
  settings.threads = 2 + (control >> 5) % 4;
  settings.per_thread = 1 + (control >> 7);
  settings.segment = 64;
  settings.warm_up = control & 0x10 ? 0 : 64;
  settings.reach = 64;
  ParallelSearchEncoder threaded(settings, narrow);
  if (codes_of(threaded, 1 + control * 97u) != expected) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 12) return 0;
  const std::uint8_t control = data[0];
  const EncodePath paths[] = {EncodePath::portable, EncodePath::avx2, EncodePath::single,
                              EncodePath::automatic};
  const EncodePath path = paths[control & 3];
  const std::uint16_t bits = control & 4 ? 16 : 8;
  const std::uint8_t cut = control >> 4;
  const AdpcmState start{static_cast<std::int16_t>((data[9] | data[10] << 8) % 4484 - 194),
                         static_cast<std::int16_t>(data[11] % step_count)};
  const std::vector<Sample> samples = samples_of(data + 12, size - 12);
  if (samples.empty()) return 0;
  check_encoder(samples, path, start, cut);
  if ((control & 0x0c) == 0x08) check_search(samples, control);
  // Rates kept to what a header can say and a run can take.
  check_conversion(samples, path, bits, u32le(data + 1) % 200000, u32le(data + 5) % 200000);
  return 0;
}
