// The source of the parallel -q benchmark (bench/parallel.sh), and the
// merge distances the threaded search meets on it:
//   zelk_parallel_source write OUT.wav SECONDS
//   zelk_parallel_source merges SECONDS THREADS [WARM_UP]
//   zelk_parallel_source sound N OUT.wav SECONDS
// The source is 44.1 kHz 16-bit mono: speech, music and a voice in turn,
// ten seconds each, converted to 15625 Hz for the merges. `sound` writes
// the Nth of bench/sources.h's sounds alone, as the same kind of file.
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "convert/conversion.h"
#include "encode/parallel_search.h"
#include "source_format.h"
#include "sources.h"
#include "wav_fixture.h"

namespace {

std::vector<std::uint8_t> source_data(double seconds) {
  std::vector<double> values;
  const bench_sources::Kind turns[] = {bench_sources::Kind::speech, bench_sources::Kind::music,
                                       bench_sources::Kind::voice, bench_sources::Kind::chord};
  for (std::size_t i = 0; values.size() < static_cast<std::size_t>(seconds * 44100); ++i) {
    const std::vector<double> part = bench_sources::make(turns[i % 4], 44100, 10.0);
    values.insert(values.end(), part.begin(), part.end());
  }
  values.resize(static_cast<std::size_t>(seconds * 44100));
  return bench_sources::sample_data(values, 16);
}

bool write_wav(const char* name, const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> file =
      header_bytes(pcm_fields(16, 44100, static_cast<std::uint32_t>(data.size())));
  file.insert(file.end(), data.begin(), data.end());
  FILE* out = std::fopen(name, "wb");
  if (out == nullptr || std::fwrite(file.data(), 1, file.size(), out) != file.size() ||
      std::fclose(out) != 0) {
    std::printf("can't write %s\n", name);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "write" && argc == 4) {
    return write_wav(argv[2], source_data(std::atof(argv[3]))) ? 0 : 1;
  }
  constexpr std::size_t kinds = std::size(bench_sources::all_kinds);
  if (mode == "sound" && argc == 5 && std::strtoul(argv[2], nullptr, 10) < kinds) {
    const bench_sources::Kind kind = bench_sources::all_kinds[std::strtoul(argv[2], nullptr, 10)];
    const std::vector<double> values = bench_sources::make(kind, 44100, std::atof(argv[4]));
    return write_wav(argv[3], bench_sources::sample_data(values, 16)) ? 0 : 1;
  }
  if (mode == "merges" && (argc == 4 || argc == 5)) {
    const std::vector<std::uint8_t> data = source_data(std::atof(argv[2]));
    ParallelSettings settings;
    settings.threads = std::strtoul(argv[3], nullptr, 10);
    // With less warm-up, how far from a fresh start the states become equal.
    if (argc == 5) settings.warm_up = std::strtoul(argv[4], nullptr, 10);
    ParallelSearchEncoder encoder(settings);
    MemoryReader reader(data.data(), data.size());
    VectorWriter writer;
    convert(mono_format(16, 44100), 15625, encoder, reader, writer);
    const MergeStats& stats = encoder.merge_stats();
    std::printf("segments of %zu codes, warm-up %zu, checkpoints up to %zu in\n", settings.segment,
                settings.warm_up, settings.reach);
    std::printf("boundaries searched from a fresh state: %llu\n",
                static_cast<unsigned long long>(stats.boundaries));
    for (std::size_t i = 0; i < MergeStats::limits.size(); ++i) {
      std::printf(
          "  state equal at most %5llu codes past the boundary (%5llu after the fresh "
          "start): %llu\n",
          static_cast<unsigned long long>(MergeStats::limits[i]),
          static_cast<unsigned long long>(MergeStats::limits[i] + settings.warm_up),
          static_cast<unsigned long long>(stats.within[i]));
    }
    std::printf("  never equal, searched again: %llu; farthest match: %llu\n",
                static_cast<unsigned long long>(stats.rerun),
                static_cast<unsigned long long>(stats.farthest));
    return 0;
  }
  std::printf(
      "usage: zelk_parallel_source write OUT.wav SECONDS | merges SECONDS THREADS [WARM_UP] | "
      "sound N OUT.wav SECONDS\n");
  return 1;
}
