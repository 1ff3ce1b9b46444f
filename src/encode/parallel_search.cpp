#include "encode/parallel_search.h"

#include <algorithm>

#if defined(ZELK_THREADS)
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#endif

// The search of one segment of a round: its encoder with the codes it wrote
// that are not yet taken, and, when it starts from a guess, its checkpoints.
// Their room is had once, for the longest a searcher ever goes.
struct ParallelSearchEncoder::SegmentSearch {
  std::unique_ptr<SearchEncoder> encoder;
  std::uint64_t fed = 0;         // samples given to it, as a position in the stream
  std::uint64_t codes_from = 0;  // the stream position of codes[0]
  std::vector<std::uint8_t> codes;
  std::vector<SearchState> checkpoints;  // at the segment's start plus offsets_
  std::vector<std::uint8_t> kept;        // whether each checkpoint's state fitted its room
  std::size_t checkpoint_count = 0;
  SearchState scratch;
  std::size_t compared_with = SIZE_MAX;  // the searcher whose checkpoints it went on to
  std::size_t matched = SIZE_MAX;        // the index of the checkpoint equal to its state

  SegmentSearch(const SearchEncoder& fresh, const ParallelSettings& parallel,
                std::size_t checkpoint_total)
      : encoder(std::make_unique<SearchEncoder>(fresh)),
        checkpoints(checkpoint_total),
        kept(checkpoint_total, 0) {
    // From warm_up before its segment, through it and reach into the next,
    // with the codes still held at each feed; the true state's searcher,
    // whose codes are taken before it goes on, no farther.
    codes.reserve(parallel.warm_up + parallel.segment + parallel.reach + 2 * fresh.max_held());
    for (SearchState& state : checkpoints) reserve(state, parallel.state_room);
    reserve(scratch, parallel.state_room);
  }

  static void reserve(SearchState& state, std::size_t room) {
    state.survivors.reserve(3 * SearchEncoder::max_width);
    state.ways.reserve(room);
    state.waiting.reserve(SearchEncoder::max_look_ahead + 1);
  }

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

// The threads of the search, made with the encoder and kept for its life,
// so that a round starts none. work(0) to work(count - 1) are shared by them
// and the caller's thread, each taking the next item when it is done with
// one, so that a thread slowed by other work takes fewer.
class ParallelSearchEncoder::Workers {
 public:
  explicit Workers(std::size_t threads) {
#if defined(ZELK_THREADS)
    others_.reserve(threads - 1);
    try {
      for (std::size_t i = 1; i < threads; ++i) others_.emplace_back([this] { serve(); });
    } catch (const std::system_error&) {
      // Where the system gives fewer threads, fewer share the work.
    } catch (...) {
      // A lack of memory: the threads made end before it goes on.
      stop();
      throw;
    }
#else
    (void)threads;
#endif
  }

  ~Workers() {
    stop();
  }

  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  template <typename Work>
  void run(std::size_t count, const Work& work) {
#if defined(ZELK_THREADS)
    if (!others_.empty() && count > 1) {
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        item_ = [](const void* w, std::size_t i) { (*static_cast<const Work*>(w))(i); };
        work_ = &work;
        count_ = count;
        next_ = 0;
        busy_ = others_.size();
        ++round_;
      }
      wake_.notify_all();
      take();
      std::exception_ptr failure;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [&] { return busy_ == 0; });
        std::swap(failure, failure_);
      }
      // What a thread threw stopped every thread at its next item.
      if (failure) std::rethrow_exception(failure);
      return;
    }
#endif
    for (std::size_t i = 0; i < count; ++i) work(i);
  }

 private:
  void stop() {
#if defined(ZELK_THREADS)
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : others_) thread.join();
    others_.clear();
#endif
  }

#if defined(ZELK_THREADS)
  void take() {
    try {
      for (std::size_t i = next_++; i < count_; i = next_++) item_(work_, i);
    } catch (...) {
      next_ = count_;
      const std::lock_guard<std::mutex> lock(mutex_);
      if (!failure_) failure_ = std::current_exception();
    }
  }

  void serve() {
    std::uint64_t seen = 0;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [&] { return stopping_ || round_ != seen; });
        if (stopping_) return;
        seen = round_;
      }
      take();
      const std::lock_guard<std::mutex> lock(mutex_);
      if (--busy_ == 0) done_.notify_one();
    }
  }

  std::vector<std::thread> others_;
  std::mutex mutex_;
  std::condition_variable wake_;  // a round to work on, or the end
  std::condition_variable done_;  // every other thread is done with the round
  std::uint64_t round_ = 0;
  bool stopping_ = false;
  // The round's work, as its items are called.
  void (*item_)(const void*, std::size_t) = nullptr;
  const void* work_ = nullptr;
  std::size_t count_ = 0;
  std::atomic<std::size_t> next_{0};
  std::size_t busy_ = 0;  // other threads still on the round
  std::exception_ptr failure_;
#endif
};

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
  fresh_ = std::make_unique<SearchEncoder>(search_);
  searchers_.reserve(searchers);
  for (std::size_t i = 0; i < searchers; ++i) {
    searchers_.push_back(std::make_unique<SegmentSearch>(*fresh_, parallel_, offsets_.size()));
  }
  finish_codes_.assign(fresh_->max_held(), 0);
  workers_ = std::make_unique<Workers>(parallel_.threads);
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
  written += packer.pack(finish_codes_.data(), searchers_[0]->encoder->finish(finish_codes_.data()),
                         out + written);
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
    // Copied into the storage it has: the same as a new one, without
    // allocating.
    *searcher.encoder = *fresh_;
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
  workers_->run(n, [&](std::size_t j) {
    SegmentSearch& searcher = *searchers_[j];
    const std::uint64_t start = start_of(j);
    const std::uint64_t end = start_of(j + 1);
    searcher.checkpoint_count = 0;
    if (j > 0) {
      for (const std::size_t offset : offsets_) {
        if (start + offset > end) break;
        searcher.feed(targets, base, start + offset);
        const std::size_t c = searcher.checkpoint_count++;
        searcher.kept[c] =
            searcher.encoder->export_state(searcher.checkpoints[c], parallel_.state_room) ? 1 : 0;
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
      if (start + offsets_[c] < searcher.fed || next.kept[c] == 0) continue;
      searcher.feed(targets, base, start + offsets_[c]);
      // A state that does not fit the room equals no checkpoint kept.
      if (searcher.encoder->export_state(searcher.scratch, parallel_.state_room) &&
          searcher.scratch == next.checkpoints[c]) {
        searcher.matched = c;
        return;
      }
    }
  };
  workers_->run(n > 0 ? n - 1 : 0, [&](std::size_t j) { go_on(j, j + 1); });
  // Along the segments: the true codes are those of the searcher holding the
  // true state, up to where the next searcher's state equals it.
  std::size_t truth = 0;
  std::uint64_t cursor = searchers_[0]->codes_from;  // the stream position of the next true code
  // Packs a searcher's true codes and lets go of them, so that its codes
  // never outgrow their room, however far it goes.
  const auto take = [&](SegmentSearch& searcher) {
    const auto from = static_cast<std::size_t>(cursor - searcher.codes_from);
    written +=
        packer.pack(searcher.codes.data() + from, searcher.codes.size() - from, out + written);
    cursor = searcher.code_end();
    searcher.codes_from = cursor;
    searcher.codes.clear();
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
    take(searcher);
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
