#include "encode/parallel_search.h"

#include <algorithm>

#if defined(ZELK_THREADS)
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#endif

// The search of one segment of a round: its encoder with the codes it wrote
// that are not yet taken, and, when it starts from a guess, its checkpoints.
struct ParallelSearchEncoder::SegmentSearch {
  std::unique_ptr<SearchEncoder> encoder;
  std::uint64_t fed = 0;         // samples given to it, as a position in the stream
  std::uint64_t codes_from = 0;  // the stream position of codes[0]
  std::vector<std::uint8_t> codes;
  std::vector<SearchState> checkpoints;  // at the segment's start plus offsets_
  std::size_t checkpoint_count = 0;
  SearchState scratch;
  std::size_t compared_with = SIZE_MAX;  // the searcher whose checkpoints it went on to
  std::size_t matched = SIZE_MAX;        // the index of the checkpoint equal to its state

  std::uint64_t code_end() const { return codes_from + codes.size(); }

  // Gives it the targets from its position up to stream position `until`,
  // out of `targets`, which starts at stream position `base`.
  void feed(const int* targets, std::uint64_t base, std::uint64_t until) {
    const auto count = static_cast<std::size_t>(until - fed);
    if (count == 0) return;
    const std::size_t old = codes.size();
    codes.resize(old + count + encoder->max_held());
    const std::size_t written =
        encoder->encode_targets(targets + (fed - base), count, codes.data() + old);
    codes.resize(old + written);
    fed = until;
  }
};

namespace {

// work(0) to work(count - 1) on up to `threads` threads, each taking the
// next item when it is done with one, so that a thread slowed by other work
// takes fewer.
template <typename Work>
void on_threads(std::size_t count, std::size_t threads, const Work& work) {
#if defined(ZELK_THREADS)
  threads = std::min(threads, count);
  if (threads > 1) {
    std::atomic<std::size_t> next{0};
    // What a thread throws (a lack of memory) stops every thread at its
    // next item, and is thrown again on the caller's once all have ended.
    std::mutex failure_lock;
    std::exception_ptr failure;
    const auto worker = [&] {
      try {
        for (std::size_t i = next++; i < count; i = next++) work(i);
      } catch (...) {
        next = count;
        const std::lock_guard<std::mutex> lock(failure_lock);
        if (!failure) failure = std::current_exception();
      }
    };
    std::vector<std::thread> others;
    others.reserve(threads - 1);
    // Where the system gives fewer threads, fewer share the work.
    try {
      for (std::size_t i = 1; i < threads; ++i) others.emplace_back(worker);
    } catch (const std::system_error&) {
    }
    worker();
    for (std::thread& thread : others) thread.join();
    if (failure) std::rethrow_exception(failure);
    return;
  }
#else
  (void)threads;
#endif
  for (std::size_t i = 0; i < count; ++i) work(i);
}

}  // namespace

std::size_t search_memory_per_thread(const ParallelSettings& parallel) {
  constexpr std::size_t bytes_per_sample = 8;
  constexpr std::size_t encoder_bytes = std::size_t{64} << 10;
  return parallel.per_thread * (parallel.segment * bytes_per_sample + encoder_bytes);
}

std::size_t bounded_search_threads(std::size_t processors, const ParallelSettings& parallel) {
  const std::size_t most = std::max<std::size_t>(
      1, search_memory_budget / std::max<std::size_t>(1, search_memory_per_thread(parallel)));
  return std::clamp<std::size_t>(processors, 1, most);
}

ParallelSearchEncoder::ParallelSearchEncoder(const ParallelSettings& parallel,
                                             const SearchTuning& search)
    : parallel_(parallel), search_(search) {
  const std::size_t unit = SearchEncoder::batch;
  parallel_.threads = std::clamp<std::size_t>(parallel_.threads, 1, 256);
  parallel_.segment = std::max(parallel_.segment / unit * unit, unit);
  parallel_.warm_up = std::min(parallel_.warm_up / unit * unit, parallel_.segment);
  parallel_.reach = std::min(parallel_.reach / unit * unit, parallel_.segment);
  parallel_.per_thread = std::clamp<std::size_t>(parallel_.per_thread, 1, 16);
  const std::size_t searchers = parallel_.threads * parallel_.per_thread;
  round_ = searchers * parallel_.segment;
  pending_.assign(round_, 0);
  // Close together near the start, where most states meet, then at
  // doubling distances.
  for (std::size_t offset = 0; offset <= parallel_.reach;
       offset = offset < 16 * unit ? offset + unit : 2 * offset) {
    offsets_.push_back(offset);
  }
  for (std::size_t i = 0; i < searchers; ++i) {
    searchers_.push_back(std::make_unique<SegmentSearch>());
    searchers_.back()->checkpoints.resize(offsets_.size());
  }
  searchers_[0]->encoder = std::make_unique<SearchEncoder>(search_);
}

ParallelSearchEncoder::~ParallelSearchEncoder() = default;

std::size_t ParallelSearchEncoder::max_held() const {
  return round_ + searchers_[0]->encoder->max_held();
}

std::size_t ParallelSearchEncoder::encode_packed(const Sample* samples, std::size_t count,
                                                 CodePacker& packer, std::uint8_t* out) {
  std::size_t written = 0;
  while (count > 0) {
    const std::size_t taken = std::min(count, pending_.size() - pending_count_);
    int* const into = pending_.data() + pending_count_;
    for (std::size_t i = 0; i < taken; ++i) into[i] = samples[i] - mid_scale;
    pending_count_ += taken;
    samples += taken;
    count -= taken;
    if (pending_count_ >= round_) written += run_round(round_, packer, out + written);
  }
  return written;
}

std::size_t ParallelSearchEncoder::finish_packed(CodePacker& packer, std::uint8_t* out) {
  std::size_t written = run_round(pending_count_, packer, out);
  std::vector<std::uint8_t> held(searchers_[0]->encoder->max_held());
  written += packer.pack(held.data(), searchers_[0]->encoder->finish(held.data()), out + written);
  return written;
}

std::size_t ParallelSearchEncoder::settle_packed(CodePacker& packer, std::uint8_t* out) {
  return run_round(pending_count_, packer, out);
}

std::size_t ParallelSearchEncoder::run_round(std::size_t count, CodePacker& packer,
                                             std::uint8_t* out) {
  const std::size_t segment = parallel_.segment;
  const std::size_t n = (count + segment - 1) / segment;
  const int* const targets = pending_.data();
  const std::uint64_t base = position_;
  const auto start_of = [&](std::size_t j) { return base + std::min(j * segment, count); };
  std::size_t written = 0;
  // The first searcher goes on from the true state; the others start fresh
  // before their segments and keep checkpoints.
  for (std::size_t j = 1; j < n; ++j) {
    SegmentSearch& searcher = *searchers_[j];
    searcher.encoder = std::make_unique<SearchEncoder>(search_);
    searcher.fed = start_of(j) - parallel_.warm_up;
    searcher.codes_from = searcher.fed;
    searcher.codes.clear();
  }
  searchers_[0]->codes_from = searchers_[0]->code_end();
  searchers_[0]->codes.clear();
  for (std::size_t j = 0; j < n; ++j) {
    searchers_[j]->compared_with = SIZE_MAX;
    searchers_[j]->matched = SIZE_MAX;
  }
  on_threads(n, parallel_.threads, [&](std::size_t j) {
    SegmentSearch& searcher = *searchers_[j];
    const std::uint64_t start = start_of(j);
    const std::uint64_t end = start_of(j + 1);
    searcher.checkpoint_count = 0;
    if (j > 0) {
      for (const std::size_t offset : offsets_) {
        if (start + offset > end) break;
        searcher.feed(targets, base, start + offset);
        searcher.encoder->export_state(searcher.checkpoints[searcher.checkpoint_count++]);
      }
    }
    searcher.feed(targets, base, end);
  });
  // A searcher goes on into the next searcher's segment until its state equals one
  // of that searcher's checkpoints.
  const auto go_on = [&](std::size_t j, std::size_t next_index) {
    SegmentSearch& searcher = *searchers_[j];
    const SegmentSearch& next = *searchers_[next_index];
    const std::uint64_t start = start_of(next_index);
    searcher.compared_with = next_index;
    searcher.matched = SIZE_MAX;
    for (std::size_t c = 0; c < next.checkpoint_count; ++c) {
      if (start + offsets_[c] < searcher.fed) continue;
      searcher.feed(targets, base, start + offsets_[c]);
      searcher.encoder->export_state(searcher.scratch);
      if (searcher.scratch == next.checkpoints[c]) {
        searcher.matched = c;
        return;
      }
    }
  };
  on_threads(n > 0 ? n - 1 : 0, parallel_.threads, [&](std::size_t j) { go_on(j, j + 1); });
  // Along the segments: the true codes are those of the searcher holding the
  // true state, up to where the next searcher's state equals it.
  std::size_t truth = 0;
  std::uint64_t cursor = searchers_[0]->codes_from;  // the stream position of the next true code
  const auto take = [&](const SegmentSearch& searcher) {
    const auto from = static_cast<std::size_t>(cursor - searcher.codes_from);
    written +=
        packer.pack(searcher.codes.data() + from, searcher.codes.size() - from, out + written);
    cursor = searcher.code_end();
  };
  for (std::size_t j = 1; j < n; ++j) {
    SegmentSearch& searcher = *searchers_[truth];
    ++stats_.boundaries;
    if (searcher.compared_with == j && searcher.matched != SIZE_MAX) {
      // Equal states write equal codes: the searcher stopped where they met,
      // and the next searcher's codes from there on are the true ones.
      const std::uint64_t offset = offsets_[searcher.matched];
      for (std::size_t i = 0; i < MergeStats::limits.size(); ++i) {
        stats_.within[i] += offset <= MergeStats::limits[i];
      }
      stats_.farthest = std::max(stats_.farthest, offset);
      take(searcher);
      truth = j;
      continue;
    }
    // No checkpoint matched: the true state runs through this segment.
    ++stats_.rerun;
    searcher.feed(targets, base, start_of(j + 1));
    if (j + 1 < n) go_on(truth, j + 1);
  }
  if (n > 0) {
    take(*searchers_[truth]);
    std::swap(searchers_[0], searchers_[truth]);
  }
  position_ += count;
  std::copy(pending_.begin() + static_cast<std::ptrdiff_t>(count),
            pending_.begin() + static_cast<std::ptrdiff_t>(pending_count_), pending_.begin());
  pending_count_ -= count;
  return written;
}
