// A sound file's frames as its decoder gives them, for zelk -p: the shell
// (libsndfile on the command line, the browser's decoder on the page) opens
// and decodes the file, and the run prepares and converts what it reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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
