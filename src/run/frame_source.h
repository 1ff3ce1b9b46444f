// A sound file's frames as its decoder gives them, for zelk -p: the shell
// (libsndfile on the command line, the browser's decoder on the page) opens
// and decodes the file, and the run prepares and converts what it reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

// How a source's samples are read: whichever holds them exactly.
enum class FrameSamples {
  int16,    // 16-bit integers: sources of up to 16 bits
  int32,    // integers on the 32-bit scale: deeper sources
  float32,  // floats (-1..1): floating-point sources and lossy decoders
};

// What a decoder says of its source before reading it.
struct FrameSourceInfo {
  std::string kind;  // what the source is, in words: "FLAC, 16-bit"
  std::uint32_t rate = 0;
  unsigned channels = 0;
  std::uint64_t frames = 0;  // as the decoder finds them before reading
  // As the file's header states them, when it states more (a WAV file cut
  // short, whose decoder counts only the frames it holds); else `frames`.
  std::uint64_t stated_frames = 0;
  FrameSamples samples = FrameSamples::int32;
};

class FrameSource {
 public:
  virtual ~FrameSource() = default;
  virtual const FrameSourceInfo& info() const = 0;
  // Reads up to `count` interleaved frames into `into` and returns how many:
  // fewer means the source has ended, or has failed when failed() says so.
  // Only the one that info().samples names is called.
  virtual std::size_t read(std::int16_t* into, std::size_t count) = 0;
  virtual std::size_t read(std::int32_t* into, std::size_t count) = 0;
  virtual std::size_t read(float* into, std::size_t count) = 0;
  virtual bool failed() const = 0;
};

// Room for a block of interleaved frames in the form a source is read in.
class FrameBlock {
 public:
  FrameBlock(FrameSamples samples, std::size_t frames, unsigned channels)
      : samples_(samples), frames_(frames) {
    const std::size_t size = frames * channels;
    switch (samples) {
      case FrameSamples::int16:
        shorts_.resize(size);
        break;
      case FrameSamples::int32:
        integers_.resize(size);
        break;
      case FrameSamples::float32:
        floats_.resize(size);
        break;
    }
  }
  std::size_t frames() const { return frames_; }
  // f(the block's samples), typed as they are read.
  template <typename F>
  decltype(auto) visit(F&& f) {
    switch (samples_) {
      case FrameSamples::int16:
        return f(shorts_.data());
      case FrameSamples::int32:
        return f(integers_.data());
      case FrameSamples::float32:
        break;
    }
    return f(floats_.data());
  }
  // Reads up to frames() frames from `source`, as FrameSource::read does.
  std::size_t read_from(FrameSource& source) {
    return visit([&](auto* into) { return source.read(into, frames_); });
  }
  template <typename Sample>
  const Sample* data() const {
    if constexpr (std::is_same_v<Sample, std::int16_t>) {
      return shorts_.data();
    } else if constexpr (std::is_same_v<Sample, std::int32_t>) {
      return integers_.data();
    } else {
      static_assert(std::is_same_v<Sample, float>, "a sample form FrameSamples names");
      return floats_.data();
    }
  }

 private:
  FrameSamples samples_;
  std::size_t frames_;
  std::vector<std::int16_t> shorts_;
  std::vector<std::int32_t> integers_;
  std::vector<float> floats_;
};
