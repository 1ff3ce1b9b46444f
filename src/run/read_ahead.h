// A frame source read ahead on a thread of its own: while the run prepares
// and converts one block of frames, the decoder decodes the next, so that
// zelk -p takes about as long as the slower of the two rather than their sum.
// The frames, the short read at the end and a failure come to the reader
// exactly as from the source itself. Where no thread can be started, it reads
// the source directly.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "run/frame_source.h"

class ReadAhead final : public FrameSource {
 public:
  explicit ReadAhead(std::unique_ptr<FrameSource> source);
  ~ReadAhead() override;
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  const FrameSourceInfo& info() const override { return source_->info(); }
  // Starts the thread, once the run is sure to read the source (nothing
  // reads it before) and before the destination is touched, so that a lack
  // of memory leaves that as it was; the first read starts it otherwise.
  void start();
  std::size_t read(std::int16_t* into, std::size_t count) override { return take(into, count); }
  std::size_t read(std::int32_t* into, std::size_t count) override { return take(into, count); }
  std::size_t read(float* into, std::size_t count) override { return take(into, count); }
  bool failed() const override { return failed_; }

  // Blocks in the ring: one being read into while one is taken.
  static constexpr std::size_t ring = 3;

 private:
  struct Block {
    FrameBlock room;
    std::size_t frames = 0;  // read into it
    bool last = false;       // the source ended or failed in it
    bool failed = false;     // and failed
  };

  template <typename Sample>
  std::size_t take(Sample* into, std::size_t count);
  void fill(Block& block);  // one block from the source
  void read_on();           // the thread: blocks until the source ends or it is stopped

  std::unique_ptr<FrameSource> source_;
  std::size_t block_frames_ = 0;
  std::vector<Block> blocks_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t filled_ = 0;  // blocks the thread has filled
  std::uint64_t taken_ = 0;   // blocks the reader has emptied
  bool stopping_ = false;
  bool started_ = false;
  std::thread thread_;
  std::size_t at_ = 0;          // frames taken from block taken_
  bool ended_ = false;          // the last block is taken
  bool ended_failing_ = false;  // and the source failed in it
  bool failed_ = false;
};
