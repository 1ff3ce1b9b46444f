// zelk_optimum [SECONDS] [THREADS]: how far -q is from the best possible
// codes.
//
// For each source of bench/sources.h (SECONDS long, 4 by default, as 8-bit
// 22050 Hz and 16-bit 44100 Hz data converted at 15625 Hz), the least squared
// error that any code stream can reach through the machine's decoder, found
// exactly by a Viterbi search over every decoder state: 4096 signals x 49
// step indices, 16 codes each, with the decoder's own arithmetic (start at
// signal 0 and step index 0, signal clamped to -2048..2047). It prints the
// SNR of the default encoder, of -q and of the optimum, and how far -q is
// below the optimum. Then it traces the optimum's path back, decodes it with
// the decoder core and checks that its error is the cost the search found.
//
// The search pulls: every state of step index j takes the least cost over
// the (step index, code) pairs that lead to j, each a copy of the source row
// shifted by the code's move, merged with an element-wise minimum that the
// compiler vectorises (AVX2 where present); the states a move clamps at an
// end take a prefix or suffix minimum. Costs are kept relative to the least
// of each step. Checkpoints every `segment` codes bound the memory: the path
// is traced one segment at a time, from costs recomputed from its checkpoint.
// The sources run on THREADS threads (all cores by default).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "encode/search_encoder.h"
#include "encode/search_tables.h"
#include "format/adpcm.h"
#include "sound_quality.h"
#include "sources.h"

namespace {

constexpr std::uint32_t dest_rate = 15625;
constexpr int signals = 4096;
constexpr std::size_t layer = std::size_t{step_count} * signals;  // costs of one step
constexpr std::uint32_t unreachable = 1u << 30;                   // and every cost at least this
constexpr std::size_t segment = 128;

// The (source step index, rank) pairs that lead to each step index.
struct Edge {
  int from;
  int offset;
};

std::vector<std::vector<Edge>> edges_by_target() {
  std::vector<std::vector<Edge>> edges(step_count);
  for (int i = 0; i < step_count; ++i) {
    const search_model::Row& row = search_model::table[static_cast<std::size_t>(i)];
    for (std::size_t k = 0; k < 16; ++k) edges[row.next_index[k]].push_back({i, row.offset[k]});
  }
  return edges;
}

const std::vector<std::vector<Edge>>& all_edges() {
  static const std::vector<std::vector<Edge>> edges = edges_by_target();
  return edges;
}

// One step of the search: the costs after the code for `target` from those
// before it. Returns the least new cost, which is then subtracted from all.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
std::uint32_t
step_costs(const std::uint32_t* before, std::uint32_t* after, int target) {
  const auto& edges = all_edges();
  alignas(32) std::uint32_t acc[signals];
  alignas(32) std::uint32_t error[signals];
  for (int u = 0; u < signals; ++u) {
    const std::int64_t d = target - (u - 2048);
    error[u] = static_cast<std::uint32_t>(d * d);
  }
  std::uint32_t least = unreachable;
  for (int j = 0; j < step_count; ++j) {
    std::fill(acc, acc + signals, unreachable);
    for (const Edge& e : edges[static_cast<std::size_t>(j)]) {
      const std::uint32_t* src = before + static_cast<std::size_t>(e.from) * signals;
      if (e.offset > 0) {
        const int off = e.offset;
        for (int u = off; u < signals; ++u) acc[u] = std::min(acc[u], src[u - off]);
        std::uint32_t end = unreachable;  // the sources the move clamps at the top
        for (int v = signals - 1 - off; v < signals; ++v) end = std::min(end, src[v]);
        acc[signals - 1] = std::min(acc[signals - 1], end);
      } else {
        const int off = -e.offset;
        for (int u = 0; u < signals - off; ++u) acc[u] = std::min(acc[u], src[u + off]);
        std::uint32_t end = unreachable;
        for (int v = 0; v <= off; ++v) end = std::min(end, src[v]);
        acc[0] = std::min(acc[0], end);
      }
    }
    std::uint32_t* out = after + static_cast<std::size_t>(j) * signals;
    for (int u = 0; u < signals; ++u) {
      out[u] = std::min(acc[u] + error[u], unreachable);
      least = std::min(least, out[u]);
    }
  }
  for (std::size_t i = 0; i < layer; ++i) {
    after[i] = after[i] >= unreachable ? unreachable : after[i] - least;
  }
  return least;
}

struct Optimum {
  std::uint64_t cost = 0;           // the least squared error
  std::uint64_t path_error = 0;     // what the decoder core rebuilds from the traced path
  std::vector<std::uint8_t> codes;  // the traced path
};

// The state before `target` that leads to (j, u) at `after` through one
// code, and that code.
struct Back {
  int index;
  int signal;  // 0..4095
  std::uint8_t code;
};

Back predecessor(const std::uint32_t* before, std::uint32_t after_cost, std::uint32_t least,
                 int target, int j, int u) {
  const std::int64_t d = target - (u - 2048);
  const std::uint64_t want = std::uint64_t{after_cost} + least - static_cast<std::uint64_t>(d * d);
  for (int i = 0; i < step_count; ++i) {
    const search_model::Row& row = search_model::table[static_cast<std::size_t>(i)];
    for (std::size_t k = 0; k < 16; ++k) {
      if (row.next_index[k] != j) continue;
      const int off = row.offset[k];
      // Within the range one source leads to u; at an end, all those the
      // move clamps there.
      const int low = u == 0 ? 0 : u - off;
      const int high = u == signals - 1 ? signals - 1 : u - off;
      for (int v = std::max(low, 0); v <= std::min(high, signals - 1); ++v) {
        if (std::clamp(v + off, 0, signals - 1) != u) continue;
        if (before[static_cast<std::size_t>(i) * signals + static_cast<std::size_t>(v)] == want)
          return {i, v, search_model::code_of_rank[k]};
      }
    }
  }
  std::fprintf(stderr, "zelk_optimum: no predecessor found\n");
  std::exit(1);
}

Optimum optimum(const std::vector<int>& targets) {
  const std::size_t n = targets.size();
  std::vector<std::uint32_t> start(layer, unreachable);
  start[2048] = 0;                                      // signal 0, step index 0
  std::vector<std::vector<std::uint32_t>> checkpoints;  // the costs before code s * segment
  std::vector<std::uint32_t> leasts(n);
  std::vector<std::uint32_t> a = start;
  std::vector<std::uint32_t> b(layer);
  Optimum result;
  for (std::size_t t = 0; t < n; ++t) {
    if (t % segment == 0) checkpoints.push_back(a);
    leasts[t] = step_costs(a.data(), b.data(), targets[t]);
    result.cost += leasts[t];
    a.swap(b);
  }
  // The path ends in a state of relative cost 0; trace it back a segment at
  // a time.
  std::size_t end_state = 0;
  while (a[end_state] != 0) ++end_state;
  int j = static_cast<int>(end_state / signals);
  int u = static_cast<int>(end_state % signals);
  result.codes.assign(n, 0);
  std::vector<std::uint32_t> layers(segment * layer);  // the costs after each code of the segment
  for (std::size_t s = checkpoints.size(); s-- > 0;) {
    const std::size_t first = s * segment;
    const std::size_t last = std::min(n, first + segment);
    const std::uint32_t* before = checkpoints[s].data();
    for (std::size_t t = first; t < last; ++t) {
      std::uint32_t* after = layers.data() + (t - first) * layer;
      step_costs(before, after, targets[t]);
      before = after;
    }
    for (std::size_t t = last; t-- > first;) {
      const std::uint32_t* after = layers.data() + (t - first) * layer;
      const std::uint32_t* prior =
          t == first ? checkpoints[s].data() : layers.data() + (t - first - 1) * layer;
      const Back back = predecessor(
          prior, after[static_cast<std::size_t>(j) * signals + static_cast<std::size_t>(u)],
          leasts[t], targets[t], j, u);
      result.codes[t] = back.code;
      j = back.index;
      u = back.signal;
    }
  }
  AdpcmDecoderState state;
  for (std::size_t t = 0; t < n; ++t) {
    const std::int64_t d = targets[t] - decode_code(state, result.codes[t]);
    result.path_error += static_cast<std::uint64_t>(d * d);
  }
  return result;
}

double snr_of_error(const std::vector<int>& targets, std::uint64_t error) {
  double signal = 0;
  for (const int t : targets) signal += double(t) * t;
  return 10 * std::log10(signal / std::max<double>(double(error), 1));
}

struct Row {
  std::string name;
  double greedy = 0, search = 0, best = 0;
  bool path_matches = false;
  double seconds = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 4.0;
  const unsigned threads =
      argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : std::thread::hardware_concurrency();
  struct Source {
    std::string name;
    SourceFormat format;
    std::vector<std::uint8_t> data;
  };
  std::vector<Source> sources;
  const std::pair<std::uint16_t, std::uint32_t> widths[] = {{8, 22050}, {16, 44100}};
  for (const auto& [bits, rate] : widths) {
    for (const auto kind : bench_sources::all_kinds) {
      sources.push_back(
          {std::string(bench_sources::name_of(kind)) + ", " + std::to_string(bits) + "-bit",
           mono_format(bits, rate),
           bench_sources::sample_data(bench_sources::make(kind, rate, seconds), bits)});
    }
  }
  std::vector<Row> rows(sources.size());
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i; (i = next++) < sources.size();) {
      const Source& s = sources[i];
      const std::size_t chunk = chunk_size_for(s.format, dest_rate);
      const std::vector<int> targets = conversion_targets(s.format, dest_rate, s.data);
      Row& row = rows[i];
      row.name = s.name;
      row.greedy =
          snr_db(targets, convert_data(s.format, dest_rate, s.data, chunk, EncoderKind::greedy));
      row.search =
          snr_db(targets, convert_data(s.format, dest_rate, s.data, chunk, EncoderKind::search));
      const auto t0 = std::chrono::steady_clock::now();
      const Optimum best = optimum(targets);
      row.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      row.best = snr_of_error(targets, best.cost);
      row.path_matches = best.path_error == best.cost;
    }
  };
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < std::max(1u, threads); ++t) pool.emplace_back(work);
  for (std::thread& t : pool) t.join();

  std::printf("SNR of the rebuilt signal at %u Hz, %.1f s per source (dB)\n", dest_rate, seconds);
  std::printf("%-26s %8s %8s %8s %10s %6s\n", "source", "default", "-q", "optimum", "-q below",
              "path");
  double mean = 0;
  double worst = 0;
  bool all_match = true;
  for (const Row& r : rows) {
    const double below = r.best - r.search;
    mean += below / double(rows.size());
    worst = std::max(worst, below);
    all_match = all_match && r.path_matches;
    std::printf("%-26s %8.2f %8.2f %8.2f %10.2f %6s\n", r.name.c_str(), r.greedy, r.search, r.best,
                below, r.path_matches ? "ok" : "WRONG");
  }
  std::printf("%-26s %8s %8s %8s %10.2f\n", "mean", "", "", "", mean);
  std::printf("%-26s %8s %8s %8s %10.2f\n", "worst", "", "", "", worst);
  double codes = 0;
  double time = 0;
  for (const Row& r : rows) time += r.seconds;
  codes = seconds * dest_rate * double(rows.size());
  std::printf("optimum: about %.0f codes/s per thread (forward and trace)\n", codes / time);
  return all_match ? 0 : 1;
}
