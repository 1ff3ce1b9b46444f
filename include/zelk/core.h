// zelk: RIFF/WAVE PCM to the X68K's 4-bit ADPCM stream, and back to what the
// machine plays. Link zelk::core (find_package(zelk)) and include
// <zelk/core.h>; this header stands alone and is all there is to include.
//
// The stream is a bare sequence of bytes, two 4-bit codes each, the earlier
// code in bits 0..3: no header, and no rate (the machine plays at the rate
// it is set to). A source is a mono WAV file of 8 or 16-bit integer PCM with
// the canonical 44-byte header; its samples are taken to the 12-bit scale
// (0..4095, silence at 2048) and to the destination rate by repeating or
// dropping frames, then encoded. The bytes are those the zelk program
// writes, for every way of calling.
//
// Nothing here prints, exits or keeps global state: two conversions can run
// side by side. Results come back as values.
//
// Samples in memory:
//     std::vector<std::uint8_t> bytes =
//         zelk::encode_samples(samples, count, zelk::EncoderKind::search);
// A WAV file in memory, to 15625 Hz:
//     std::vector<std::uint8_t> bytes;
//     bool accepted = zelk::convert_wav(wav, wav_size, 15625, zelk::EncoderKind::greedy, bytes);
// A stream: read the first zelk::wav_header_size bytes, check them, then give
// convert() a reader over the rest and a writer for the bytes:
//     const zelk::SourceFormat format = zelk::check_header(header, got);
//     zelk::Outcome outcome = zelk::convert(format, 15625, zelk::EncoderKind::greedy,
//                                           reader, writer, on_progress);
// What the machine plays: zelk::decode_bytes, or decode() / decode_to_wav()
// for a whole WAV file of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace zelk {

// A target sample, on the 12-bit scale: 0..4095, silence at 2048.
using Sample = std::int16_t;

enum class EncoderKind {
  greedy,  // the format's own encoder, one code at a time: the program's default
  search,  // the codes whose playback comes nearest the samples (the program's -q); slower
};

// A source as the conversion reads it, and a destination as it writes it,
// supplied by the caller over a file, a socket or memory.
class ByteReader {
 public:
  virtual ~ByteReader() = default;
  // Reads up to `size` bytes into `into` and returns how many. Fewer than
  // `size` means the source has ended, or has failed when failed() says so.
  virtual std::size_t read(std::uint8_t* into, std::size_t size) = 0;
  virtual bool failed() const { return false; }
};

class ByteWriter {
 public:
  virtual ~ByteWriter() = default;
  // Writes all `size` bytes, or returns false.
  virtual bool write(const std::uint8_t* bytes, std::size_t size) = 0;
  // Hands on what is buffered; false when that fails (a full disk).
  virtual bool flush() { return true; }
};

// How a conversion or a decoding over a reader and a writer ended.
enum class Outcome {
  done,
  refused,       // nothing read or written: a source zelk does not convert, or too long to decode
  read_failed,   // the reader failed, or ended before the bytes it promised
  write_failed,  // a write or the final flush failed
};

// The size of the header a source starts with; the samples follow it.
constexpr std::size_t wav_header_size = 44;

// What a source's header says.
struct SourceFormat {
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;         // Hz
  std::uint16_t bits = 0;         // per sample
  std::uint16_t block_align = 0;  // bytes per frame
  std::uint32_t data_size = 0;    // bytes of samples, as the header states them
  bool accepted = false;          // whether zelk converts such a file
};

// Reads the first `size` bytes of a WAV file (bytes missing from a short one
// read as zero) and says whether zelk converts it, as the program does.
SourceFormat check_header(const std::uint8_t* header, std::size_t size);

// The ADPCM stream for `count` samples, one code each: count / 2 bytes (a
// last unpaired code is dropped).
std::vector<std::uint8_t> encode_samples(const Sample* samples, std::size_t count,
                                         EncoderKind kind = EncoderKind::greedy);

// The stream for a WAV file of `size` bytes in memory, at `dest_rate` Hz (1
// or more). False, and `out` left as it was, when zelk refuses the file.
bool convert_wav(const std::uint8_t* wav, std::size_t size, std::uint32_t dest_rate,
                 EncoderKind kind, std::vector<std::uint8_t>& out);

// Called as the conversion goes, each time the stream of more of the source
// is written, with how many bytes of `source` that stream covers so far.
using Progress = std::function<void(std::uint64_t source_bytes_done)>;

// Converts what `source` holds, the bytes after a header for which
// check_header gave `format`, from its position to its end (bytes after the
// data the header states are samples too), into `dest`, at `dest_rate` Hz,
// then flushes `dest`. The search runs on up to `threads` threads; the bytes
// are the same for every count. A format not accepted, or a rate of 0 Hz, is
// refused.
Outcome convert(const SourceFormat& format, std::uint32_t dest_rate, EncoderKind kind,
                ByteReader& source, ByteWriter& dest, const Progress& progress = {},
                std::size_t threads = 1);

// The machine's decoder, which starts from zero.
struct DecoderState {
  std::int16_t signal = 0;      // -2048..2047
  std::int16_t step_index = 0;  // 0..48
};

// Decodes `size` bytes of a stream into the 2 * size 16-bit samples the
// machine plays (the 12-bit signal times 16), into `out`, and moves `state`
// on: a stream decoded in pieces gives the same samples.
void decode_bytes(DecoderState& state, const std::uint8_t* in, std::size_t size, std::int16_t* out);

// The longest stream whose WAV file a header can describe.
constexpr std::uint64_t max_decodable_size = (0xffffffffull - 36) / 4;

// Writes a 16-bit mono WAV file at `rate` Hz of what the machine plays from
// the `source_size` bytes `source` holds: its header, then the samples;
// flushes `dest`. A source longer than max_decodable_size is refused; one
// that ends before `source_size` bytes is a failed read.
Outcome decode(ByteReader& source, std::uint64_t source_size, ByteWriter& dest, std::uint32_t rate);

// The same for a stream in memory. False, and `wav` left as it was, when it
// is longer than max_decodable_size.
bool decode_to_wav(const std::uint8_t* stream, std::size_t size, std::uint32_t rate,
                   std::vector<std::uint8_t>& wav);

}  // namespace zelk
