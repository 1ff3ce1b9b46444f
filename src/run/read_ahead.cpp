#include "run/read_ahead.h"

#include <algorithm>
#include <cstring>
#include <system_error>

ReadAhead::ReadAhead(std::unique_ptr<FrameSource> source) : source_(std::move(source)) {
  const std::size_t channels = std::max(source_->info().channels, 1u);
  // 4096 frames, as the preparation takes them, or fewer of very many
  // channels: at most 256 KiB a block.
  block_frames_ = std::clamp<std::size_t>((std::size_t{1} << 16) / channels, 1, 4096);
  blocks_.reserve(ring);
  for (std::size_t i = 0; i < ring; ++i) {
    blocks_.push_back({FrameBlock(source_->info().samples, block_frames_, channels)});
  }
}

ReadAhead::~ReadAhead() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void ReadAhead::fill(Block& block) {
  block.frames = block.room.read_from(*source_);
  block.failed = source_->failed();
  block.last = block.failed || block.frames < block_frames_;
}

void ReadAhead::read_on() {
  for (std::uint64_t n = 0;; ++n) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return stopping_ || n - taken_ < ring; });
      if (stopping_) return;
    }
    // Block n is the reader's no more, nor yet again: no lock while it fills.
    Block& block = blocks_[n % ring];
    fill(block);
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      filled_ = n + 1;
    }
    changed_.notify_all();
    if (block.last) return;
  }
}

void ReadAhead::start() {
  if (started_) return;
  started_ = true;
  try {
    thread_ = std::thread([this] { read_on(); });
  } catch (const std::system_error&) {
    // No thread to be had: the source is read as it is asked.
  }
}

template <typename Sample>
std::size_t ReadAhead::take(Sample* into, std::size_t count) {
  start();
  if (!thread_.joinable()) {
    const std::size_t got = ended_ ? 0 : source_->read(into, count);
    failed_ = source_->failed();
    ended_ = ended_ || got < count;
    return got;
  }
  const std::size_t channels = std::max(source_->info().channels, 1u);
  std::size_t done = 0;
  while (done < count && !ended_) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return filled_ > taken_; });
    }
    Block& block = blocks_[taken_ % ring];
    const std::size_t part = std::min(count - done, block.frames - at_);
    std::memcpy(into + done * channels, block.room.data<Sample>() + at_ * channels,
                part * channels * sizeof(Sample));
    done += part;
    at_ += part;
    if (at_ == block.frames) {
      ended_ = block.last;
      ended_failing_ = block.failed;
      at_ = 0;
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        ++taken_;
      }
      changed_.notify_all();
    }
  }
  // As a source says it failed: after a read it cut short.
  if (done < count) failed_ = ended_failing_;
  return done;
}
