// The conversion loop: source frames in, packed ADPCM bytes out, with the
// rate changed by repeating or dropping frames (no filtering).
//
// The destination is a bare stream of bytes, two codes each: the earlier
// code in bits 0..3, the later in bits 4..7. A last unpaired code is dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "code_encoder.h"
#include "lane_encoder.h"
#include "source_header.h"

constexpr std::size_t buffer_size = 10000;

// Bytes read per chunk: 10000, or less when the destination rate is more than
// twice the source's byte rate, so that one chunk never yields more than
// 20000 codes (10000 bytes); always whole frames. When not one whole frame
// fits (a frame longer than 10000 bytes, or a rate more than 20000 times the
// source's), a chunk is one frame, and may yield more codes than that.
std::size_t chunk_size_for(const SourceFormat& format, std::uint32_t dest_rate);

// Output sample k comes from the first source frame f with
// floor(f * dest_rate / source_rate) >= k, that is f = ceil(k * source_rate / dest_rate).
// CodeStepper walks k upwards keeping f and the slack f * dest_rate -
// k * source_rate, which stays in 0..dest_rate - 1: one more code takes
// source_rate / dest_rate whole frames and source_rate % dest_rate off the
// slack, and one frame more when that would leave the slack negative. No
// division per code, and no product that could wrap.
class CodeStepper {
 public:
  CodeStepper(std::uint32_t source_rate, std::uint32_t dest_rate);
  std::uint64_t frame() const { return frame_; }  // source frame of the next code
  std::uint64_t code() const { return code_; }    // the next code's number k
  std::uint32_t slack() const { return slack_; }

  void advance() {
    const bool borrow = slack_ < part_frames_;
    slack_ = slack_ - part_frames_ + (borrow ? dest_rate_ : 0);
    frame_ += whole_frames_ + borrow;
    ++code_;
  }

  // Moves to code k, whose frame and slack the caller worked out.
  void jump(std::uint64_t code, std::uint64_t frame, std::uint32_t slack) {
    code_ = code;
    frame_ = frame;
    slack_ = slack;
  }

 private:
  std::uint64_t code_ = 0;
  std::uint64_t frame_ = 0;
  std::uint32_t slack_ = 0;
  std::uint32_t dest_rate_;
  // source_rate / dest_rate; at 0 Hz the largest count, so that after frame 0
  // the next code's frame is past any source.
  std::uint64_t whole_frames_;
  std::uint32_t part_frames_;  // source_rate % dest_rate
};

// The frames of the codes repeat with a period: with g = gcd(source_rate,
// dest_rate), code k + P comes F frames after code k, for P = dest_rate / g
// and F = source_rate / g, and its slack is the same. For a short period the
// frame choice reads the frames of a whole period from a table instead of
// stepping code by code: frame(q * P + j) = q * F + frames[j].
struct FramePattern {
  FramePattern(std::uint32_t source_rate, std::uint32_t dest_rate);
  static constexpr std::uint32_t longest = 4096;
  std::uint32_t period = 0;  // P; 0 when the period is longer than `longest` (or a rate is 0)
  std::uint64_t frames_per_period = 0;  // F
  std::vector<std::uint32_t> frames;    // frame(j) for j < P
  std::vector<std::uint32_t> slacks;    // the stepper's slack at code j
};

// The most codes one chunk yields: 10000 bytes' worth.
constexpr std::size_t max_chunk_codes = 2 * buffer_size;

// What the conversion keeps from chunk to chunk, and its working buffers,
// allocated once.
struct ConversionState {
  ConversionState(const SourceFormat& source_format, std::uint32_t dest_rate,
                  EncoderKind kind = EncoderKind::greedy)
      : format(source_format),
        next_code(source_format.source_rate, dest_rate),
        pattern(source_format.source_rate, dest_rate),
        encoder(make_encoder(kind)),
        samples(max_chunk_codes),
        codes(max_chunk_codes + encoder->max_held()) {}

  SourceFormat format;
  CodeStepper next_code;
  FramePattern pattern;
  std::unique_ptr<CodeEncoder> encoder;
  std::uint64_t frames_in = 0;      // source frames consumed
  std::uint64_t codes_out = 0;      // codes packed; its lowest bit tells which nibble comes next
  std::uint8_t pending = 0;         // low nibble waiting for its partner when codes_out is odd
  std::vector<Sample> samples;      // one chunk's target samples
  std::vector<std::uint8_t> codes;  // the codes the encoder decides during one chunk
};

// Frame choice: writes the target sample of each code whose frame lies in
// the next `size` bytes of sample data (whole frames, but for the last chunk
// of the file) into `samples`, at most `capacity`, and returns how many. When
// it returns `capacity`, call it again with the same data for the rest; a
// chunk of at most chunk_size_for() bytes yields at most max_chunk_codes.
std::size_t choose_samples(ConversionState& state, const std::uint8_t* in, std::size_t size,
                           Sample* samples, std::size_t capacity);

// Packing: pairs `count` codes into bytes, the earlier in the low nibble, and
// returns how many bytes it completed in `out`.
std::size_t pack_codes(ConversionState& state, const std::uint8_t* codes, std::size_t count,
                       std::uint8_t* out);

// Room in bytes that one piece of convert_chunk, and finish_conversion, may fill.
std::size_t output_room(const ConversionState& state);

// The whole pipeline for the next `size` bytes: chooses, encodes and packs
// up to max_chunk_codes codes at a time. Each piece's bytes go to `out`, at
// most output_room() of them, and then to sink(out, count), which returns
// where the next piece goes.
template <class Sink>
void convert_chunk(ConversionState& state, const std::uint8_t* in, std::size_t size,
                   std::uint8_t* out, Sink sink) {
  std::size_t count = 0;
  do {
    count = choose_samples(state, in, size, state.samples.data(), max_chunk_codes);
    const std::size_t decided =
        state.encoder->encode(state.samples.data(), count, state.codes.data());
    out = sink(out, pack_codes(state, state.codes.data(), decided, out));
  } while (count == max_chunk_codes);
}

// convert_chunk with every piece after the one before in `out`, which must
// have room for all of them; returns how many bytes it completed.
std::size_t convert_chunk(ConversionState& state, const std::uint8_t* in, std::size_t size,
                          std::uint8_t* out);

// At the end of the data: packs the codes the encoder still holds and returns
// how many bytes that completed in `out`. A last unpaired code stays pending.
std::size_t finish_conversion(ConversionState& state, std::uint8_t* out);

// The greedy encoder's part of the loop. The lane encoder needs long
// stretches of samples, so the samples of several chunks are gathered and
// encoded at once: up to batch_codes codes, that is a 2 MiB sample buffer
// and 512 KiB of packed bytes (and about 72 KiB of lane checkpoints). A
// batch ends when another chunk might not fit: after 52 chunks at 7800 Hz to
// 15600 Hz, 146 at 22050 Hz to 15600 Hz, 206 of 16-bit data at equal rates
// and 582 of 16-bit data at 44100 Hz to 15600 Hz. Each chunk's bytes are
// still handed over separately, in order: the bytes its codes completed, as
// convert_chunk would have returned them.
constexpr std::size_t batch_codes = std::size_t{1} << 20;

class ChunkBatch {
 public:
  explicit ChunkBatch(ConversionState& state, LanePath path = LanePath::automatic);

  // Whether another chunk of at most chunk_size_for() bytes surely fits.
  bool has_room() const { return chosen_ + max_chunk_codes <= batch_codes; }

  // Frame choice for the next `size` bytes of sample data; nothing is
  // encoded yet, unless the chunk alone holds more codes than the batch has
  // room for (a chunk of one frame at a rate far above the source's). Then
  // the batch is encoded and handed over as by flush, the chunk's bytes so
  // far to write(bytes, size, false), and the choice goes on.
  template <class Write>
  void add_chunk(const std::uint8_t* in, std::size_t size, Write write) {
    while (choose(in, size)) {
      encode_samples();
      hand_over(write, true);
    }
    end_chunk();
  }

  // Encodes what the chunks added so far hold, then calls
  // write(bytes, size, true) once per chunk, in order, with the bytes that
  // chunk completed; the batch is then empty.
  template <class Write>
  void flush(Write write) {
    encode_samples();
    hand_over(write, false);
  }

  const LaneEncoder& encoder() const { return encoder_; }

 private:
  // Chooses samples for the chunk until it ends or the batch is full; true
  // when the batch is full.
  bool choose(const std::uint8_t* in, std::size_t size);
  void end_chunk();
  void encode_samples();

  // Hands over the encoded bytes: each whole chunk's, then, when a chunk is
  // `open`, the bytes it has completed so far.
  template <class Write>
  void hand_over(Write write, bool open) {
    std::size_t done = 0;
    for (std::size_t end : chunk_ends_) {
      write(out_.data() + done, end - done, true);
      done = end;
    }
    if (open) write(out_.data() + done, bytes_ - done, false);
    chunk_ends_.clear();
    chosen_ = 0;
    bytes_ = 0;
    codes_before_ = state_.codes_out;
  }

  ConversionState& state_;
  LaneEncoder encoder_;
  std::vector<Sample> samples_;          // chosen, not yet encoded
  std::size_t waiting_ = 0;              // samples in samples_
  std::size_t chosen_ = 0;               // codes chosen since the batch began
  std::uint64_t codes_before_ = 0;       // codes packed before the batch began
  std::vector<std::uint8_t> out_;        // the batch's bytes
  std::size_t bytes_ = 0;                // bytes in out_
  std::vector<std::size_t> chunk_ends_;  // bytes completed by the end of each chunk
};

// Converts everything from the stream's position to its end, printing the
// progress line. Ends the run on a failed read or write.
void convert(std::FILE* source, const char* source_name, std::FILE* dest, const char* dest_name,
             const SourceFormat& format, std::uint32_t dest_rate,
             EncoderKind kind = EncoderKind::greedy);
