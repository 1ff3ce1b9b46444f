// zelk_quality [SECONDS]: the sound quality of the two encoders, and the
// searching encoder's quality against its speed.
//
// Makes each source of bench/sources.h (SECONDS long, 4 by default) as 8-bit
// 22050 Hz and 16-bit 44100 Hz data, converts it through the real conversion
// at 15625 Hz with the default encoder and with -q's, rebuilds both streams
// with the decoder core and prints the SNR of each against the targets (the
// samples the conversion chose, minus 2048). Then, over settings of the
// search (width, the width and the codes tried before a jump of the targets,
// nearest codes, the lifting code, per-index cap, look-ahead and its weight,
// the lifting and the climbing continuations), the mean and the least gain
// over the default and the codes per second of the whole conversion.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "encode/search_encoder.h"
#include "encode/search_tuning.h"
#include "sound_quality.h"
#include "sources.h"

namespace {

constexpr std::uint32_t dest_rate = 15625;

struct Source {
  std::string name;
  SourceFormat format;
  std::vector<std::uint8_t> data;
  std::vector<int> targets;
  double default_snr = 0;
};

std::vector<Source> make_sources(double seconds) {
  std::vector<Source> sources;
  const std::pair<std::uint16_t, std::uint32_t> widths[] = {{8, 22050}, {16, 44100}};
  for (const auto& [bits, rate] : widths) {
    for (const auto kind : bench_sources::all_kinds) {
      Source s;
      s.name = std::string(bench_sources::name_of(kind)) + ", " + std::to_string(bits) + "-bit";
      s.format = mono_format(bits, rate);
      s.data = bench_sources::sample_data(bench_sources::make(kind, rate, seconds), bits);
      s.targets = conversion_targets(s.format, dest_rate, s.data);
      sources.push_back(std::move(s));
    }
  }
  return sources;
}

std::vector<std::uint8_t> convert(const Source& s, EncoderKind kind,
                                  std::unique_ptr<CodeEncoder> encoder = nullptr) {
  return convert_data(s.format, dest_rate, s.data, chunk_size_for(s.format, dest_rate), kind,
                      std::move(encoder));
}

struct Timed {
  std::vector<std::uint8_t> stream;
  double seconds;
};

// The fastest of `runs` conversions with a search of these settings.
Timed timed_search(const Source& s, const SearchTuning& settings, int runs) {
  Timed best{{}, 1e30};
  for (int r = 0; r < runs; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    auto stream = convert(s, EncoderKind::search, std::make_unique<SearchEncoder>(settings));
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - t0;
    if (took.count() < best.seconds) best = {std::move(stream), took.count()};
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 4.0;
  std::vector<Source> sources = make_sources(seconds);

  std::printf("SNR of the rebuilt signal at %u Hz, %.1f s per source (dB)\n", dest_rate, seconds);
  std::printf("%-26s %9s %9s %7s %10s\n", "source", "default", "-q", "gain", "-q codes/s");
  double total_gain = 0;
  double least_gain = 1e30;
  for (Source& s : sources) {
    s.default_snr = snr_db(s.targets, convert(s, EncoderKind::greedy));
    const Timed q = timed_search(s, SearchTuning{}, 3);
    const double snr = snr_db(s.targets, q.stream);
    const double gain = snr - s.default_snr;
    total_gain += gain;
    least_gain = std::min(least_gain, gain);
    std::printf("%-26s %9.2f %9.2f %7.2f %10.0f\n", s.name.c_str(), s.default_snr, snr, gain,
                double(s.targets.size()) / q.seconds);
  }
  std::printf("%-26s %9s %9s %7.2f\n", "mean", "", "", total_gain / double(sources.size()));
  std::printf("%-26s %9s %9s %7.2f\n\n", "least", "", "", least_gain);

  std::printf("Quality against speed (gain over the default, dB; all sources)\n");
  std::printf("%6s %6s %8s %6s %10s %7s %7s %6s %6s %10s %10s %12s\n", "width", "edges", "nearest",
              "lift", "per index", "ahead", "weight", "lifts", "climbs", "mean gain", "least gain",
              "codes/s");
  // "edges" is the width before a jump of the targets, with the codes tried
  // there; "-" is neither.
  struct Setting {
    std::size_t width;
    std::size_t edge_width;
    int nearest;
    bool lift;
    std::size_t per_index;
    int look_ahead;
    int weight_shift;
    bool look_lift;
    bool look_climb;
  };
  const Setting settings[] = {
      {1, 0, 1, false, 64, 0, 0, false, false},  {8, 0, 2, false, 64, 0, 0, false, false},
      {48, 0, 2, false, 64, 0, 0, false, false}, {16, 0, 3, false, 8, 4, 2, false, false},
      {16, 0, 3, true, 8, 4, 2, true, false},    {16, 16, 3, true, 6, 4, 2, true, true},
      {16, 24, 3, true, 6, 4, 2, true, true},    {16, 32, 3, true, 6, 4, 2, true, true},
      {14, 32, 3, true, 6, 4, 2, true, true},    {16, 48, 3, true, 6, 4, 2, true, true},
      {24, 24, 3, true, 6, 4, 2, true, true},    {32, 32, 3, true, 6, 4, 2, true, true},
      {32, 0, 3, false, 8, 4, 2, false, false},  {48, 48, 3, true, 6, 4, 2, true, true},
  };
  for (const Setting& g : settings) {
    SearchTuning settings;
    settings.width = g.width;
    settings.nearest = g.nearest;
    settings.lift = g.lift;
    settings.per_index = g.per_index;
    settings.look_ahead = g.look_ahead;
    settings.weight_shift = g.weight_shift;
    settings.look_lift = g.look_lift;
    settings.look_climb = g.look_climb;
    settings.edges = g.edge_width > 0;
    settings.edge_width = g.edge_width;
    double mean = 0;
    double least = 1e30;
    double codes = 0;
    double time = 0;
    for (const Source& s : sources) {
      const Timed q = timed_search(s, settings, 2);
      const double gain = snr_db(s.targets, q.stream) - s.default_snr;
      mean += gain / double(sources.size());
      least = std::min(least, gain);
      codes += double(s.targets.size());
      time += q.seconds;
    }
    const std::string weight = g.look_ahead == 0 ? "-" : "1/" + std::to_string(1 << g.weight_shift);
    const std::string edges = g.edge_width == 0 ? "-" : std::to_string(g.edge_width);
    std::printf("%6zu %6s %8d %6s %10zu %7d %7s %6s %6s %10.2f %10.2f %12.0f\n", g.width,
                edges.c_str(), g.nearest, g.lift ? "yes" : "no", g.per_index, g.look_ahead,
                weight.c_str(), g.look_lift ? "yes" : "no", g.look_climb ? "yes" : "no", mean,
                least, codes / time);
  }
  return 0;
}
