// A source as zelk reads it: its header judged once, for every caller. zelk
// reads one layout only, the canonical 44-byte header (format/wav_header.h)
// of mono integer PCM; what a refused header holds instead is kept as data,
// for the command line to put into words and for the page to show.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "convert/stream_io.h"
#include "format/wav_header.h"

enum class SourceVerdict {
  accepted,       // zelk converts it
  multi_channel,  // a header zelk reads, of more than one channel
  refused,        // a header zelk does not read
  read_failed,    // the reader failed
};

// What a file that is no RIFF/WAVE file is instead, as far as its first
// bytes tell: what people most often rename to .wav, or pick by mistake.
enum class FileKind { wav, too_short, mp3, ogg, flac, mp4, other };

// What a RIFF/WAVE header holds that zelk does not read; several can hold at
// once. The first two, and a header that ends or meets another chunk where
// zelk looks for the next field, end the search: nothing more can be told.
enum class SourceFault : std::uint32_t {
  ends_before_format = 1u << 0,      // fewer than 16 bytes
  other_chunk_for_format = 1u << 1,  // `chunk_id` where the format chunk belongs
  float_samples = 1u << 2,
  extensible_format = 1u << 3,    // format tag 0xFFFE
  not_integer_pcm = 1u << 4,      // another `format_tag`
  sample_bits = 1u << 5,          // `bits` not 8 or 16
  channels = 1u << 6,             // `channel_count` not 1: the mono rule
  zero_rate = 1u << 7,            // 0 Hz
  format_chunk_size = 1u << 8,    // `format_size` not 16
  byte_rate = 1u << 9,            // not block align x rate
  short_frames = 1u << 10,        // a frame shorter than its sample
  ends_inside_header = 1u << 11,  // a field cut off at byte `size`
  chunk_before_data = 1u << 12,   // `chunk_id` where the data chunk belongs
  pipe_sizes = 1u << 13,          // `riff_size`, `data_size` of a stream written to a pipe
  pad_byte = 1u << 14,            // a RIFF size one more than the data needs
  sizes_disagree = 1u << 15,      // `riff_size` against `data_size`
  unread_header = 1u << 16,       // none of these, and still not the layout zelk reads
};

// Why a source was refused, with the fields the reasons name.
struct SourceCause {
  FileKind kind = FileKind::wav;
  std::uint32_t faults = 0;  // the SourceFault bits, for a RIFF/WAVE file
  std::size_t size = 0;      // the bytes read of the first 44
  std::uint16_t format_tag = 0;
  std::uint16_t bits = 0;
  std::uint16_t channel_count = 0;
  std::uint32_t format_size = 0;
  std::uint32_t riff_size = 0;
  std::uint32_t data_size = 0;  // the data chunk's own size field (0 when cut off)
  std::array<std::uint8_t, 4> chunk_id{};

  bool has(SourceFault fault) const { return (faults & static_cast<std::uint32_t>(fault)) != 0; }
  void add(SourceFault fault) { faults |= static_cast<std::uint32_t>(fault); }
};

struct SourceHeader {
  SourceVerdict verdict = SourceVerdict::refused;
  SourceFormat format;  // the fields as the header states them, refused or not
  std::uint64_t data_offset = wav_header_size;
  std::uint64_t data_size = 0;  // as the header states it
  SourceCause cause;            // for a multi-channel or refused source

  bool readable() const {
    return verdict == SourceVerdict::accepted || verdict == SourceVerdict::multi_channel;
  }
};

// Reads the first 44 bytes of `reader` (one read; a short file's missing
// bytes count as zero) and judges them. The reader is left just after them,
// where the samples start.
SourceHeader read_source_header(ByteReader& reader);

// The format chunk of any RIFF/WAVE file, for saying what a file that zelk
// does not read holds, wherever the chunk stands: the format tag (that of
// the subformat for WAVE_FORMAT_EXTENSIBLE), channels, rate and bits.
struct FormatChunk {
  std::uint16_t format_tag = 0;
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  std::uint16_t bits = 0;
};

// Walks the chunks of the first `size` bytes of a file; false when they hold
// no format chunk.
bool find_format_chunk(const std::uint8_t* bytes, std::size_t size, FormatChunk& chunk);

// A file read in order that can also pass over bytes unread, for walking the
// chunks of a RIFF/WAVE file however large the ones before its data.
class ChunkReader {
 public:
  virtual ~ChunkReader() = default;
  // Reads up to `size` bytes into `into` and returns how many.
  virtual std::size_t read(std::uint8_t* into, std::size_t size) = 0;
  // Passes over `size` bytes; false when it cannot.
  virtual bool skip(std::uint64_t size) = 0;
};

// The frames that the data chunk of a RIFF/WAVE file states, as the format
// chunk before it gives their size: 0 when it is no such file, has no data
// chunk among its first 64, or states none (the sizes of a stream written to
// a pipe). What a decoder that trusts the file's length hides of a file cut
// short.
std::uint64_t stated_data_frames(ChunkReader& reader);
