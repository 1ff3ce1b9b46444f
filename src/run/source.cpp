/*
 * Reads WAV headers in three ways. read_source_header() takes the fixed-size header, accepts the
 * one canonical mono layout and otherwise records the file's kind and each fault found, for
 * refusal_cause() to word. The other two functions walk the chunks instead of trusting fixed
 * places: one searches bytes in memory for the format chunk, the other reads through a stream to
 * learn how many frames the data chunk states.
 */
#include "run/source.h"

#include <algorithm>
#include <cstring>

namespace {

// Checks the length first, so an id that runs past the bytes read is a plain mismatch.
bool holds(const std::uint8_t* header, std::size_t size, std::size_t at, const char* id) {
  const std::size_t length = std::strlen(id);
  return at + length <= size && std::memcmp(header + at, id, length) == 0;
}

// Whether the header is the one layout zelk reads, the channel count apart.
bool is_canonical(const std::uint8_t* header, const SourceFormat& format) {
  // The byte rate is compared as the 32-bit product a writer would have stored.
  const std::uint32_t byte_rate = format.block_align * format.source_rate;
  // Without wrapping: a data size of 0xFFFFFFFF is no RIFF size of 35.
  const std::uint64_t data_size = read_u32le(header + 40);
  // The RIFF size counts all after its own field: 36 more header bytes and then the data, so 1000
  // data bytes need a RIFF size of 1036.
  const bool sizes_agree = data_size + 36 == read_u32le(header + 4);
  return std::memcmp(header, "RIFF", 4) == 0 && std::memcmp(header + 8, "WAVEfmt ", 8) == 0 &&
         std::memcmp(header + 36, "data", 4) == 0 && read_u32le(header + 16) == 16 &&
         read_u16le(header + 20) == 1 && read_u32le(header + 28) == byte_rate && sizes_agree &&
         (format.bits == 8 || format.bits == 16) && format.bits / 8 <= format.block_align &&
         // A rate of 0 Hz has no frames to take samples from.
         format.source_rate != 0;
}

FileKind kind_of(const std::uint8_t* header, std::size_t size) {
  // From here on the first 12 bytes are there, so the two bytes tested directly below need no
  // check of their own.
  if (size < 12) return FileKind::too_short;
  if (holds(header, size, 0, "RIFF") && holds(header, size, 8, "WAVE")) return FileKind::wav;
  // An MP3 file starts with an ID3 tag or directly with a frame, whose sync is eleven set bits:
  // 0xff and the top three of the next byte, as in 0xff 0xfb.
  if (holds(header, size, 0, "ID3") || (header[0] == 0xff && (header[1] & 0xe0) == 0xe0)) {
    return FileKind::mp3;
  }
  if (holds(header, size, 0, "OggS")) return FileKind::ogg;
  if (holds(header, size, 0, "fLaC")) return FileKind::flac;
  if (holds(header, size, 4, "ftyp")) return FileKind::mp4;
  return FileKind::other;
}

// The faults of a RIFF/WAVE header of `size` bytes, in the order they are
// told; the format's fields stand at the same place whatever the chunk's size.
// A header cut short is judged by the fields it holds whole: the bytes
// missing after them are no fields, and say only that the file ends there.
void find_faults(const std::uint8_t* header, std::size_t size, SourceCause& cause) {
  const auto fault = [&](SourceFault f) { cause.add(f); };
  // The fields below are read at fixed places even from a short header, which relies on the
  // caller's buffer being full-sized and zeroed. This test then keeps a field that was not read
  // whole from being judged.
  const auto whole = [&](std::size_t at, std::size_t length) { return at + length <= size; };
  if (!holds(header, size, 12, "fmt ")) {
    if (size < 16) return fault(SourceFault::ends_before_format);
    // The cause has room for one chunk id. Returning here keeps it from being overwritten by the
    // one found before the data.
    std::copy_n(header + 12, 4, cause.chunk_id.begin());
    return fault(SourceFault::other_chunk_for_format);
  }
  if (!whole(16, 4)) return fault(SourceFault::ends_inside_header);
  cause.format_size = read_u32le(header + 16);
  cause.format_tag = read_u16le(header + 20);
  cause.channel_count = read_u16le(header + 22);
  const std::uint32_t rate = read_u32le(header + 24);
  const std::uint32_t byte_rate_field = read_u32le(header + 28);
  const std::uint16_t block_align = read_u16le(header + 32);
  cause.bits = read_u16le(header + 34);
  if (whole(20, 2)) {
    if (cause.format_tag == 3) {
      fault(SourceFault::float_samples);
    } else if (cause.format_tag == 0xfffe) {
      fault(SourceFault::extensible_format);
    } else if (cause.format_tag != 1) {
      fault(SourceFault::not_integer_pcm);
    }
  }
  if (whole(34, 2) && cause.bits != 8 && cause.bits != 16) fault(SourceFault::sample_bits);
  if (whole(22, 2) && cause.channel_count != 1) fault(SourceFault::channels);
  if (whole(24, 4) && rate == 0) fault(SourceFault::zero_rate);
  // The chunks after it then stand elsewhere.
  if (cause.format_size != 16) return fault(SourceFault::format_chunk_size);
  // Six bytes cover both the byte rate at 28 and the frame size at 32. The product wraps at 32
  // bits, as in is_canonical().
  if (whole(28, 6) && byte_rate_field != std::uint32_t{block_align} * rate) {
    fault(SourceFault::byte_rate);
  }
  // A 16-bit sample takes 2 bytes, so a frame size of 1 is a fault.
  if (whole(32, 4) && cause.bits / 8 > block_align) fault(SourceFault::short_frames);
  if (!whole(36, 4)) return fault(SourceFault::ends_inside_header);
  if (!holds(header, size, 36, "data")) {
    std::copy_n(header + 36, 4, cause.chunk_id.begin());
    return fault(SourceFault::chunk_before_data);
  }
  cause.riff_size = read_u32le(header + 4);
  if (!whole(40, 4)) return fault(SourceFault::ends_inside_header);
  cause.data_size = read_u32le(header + 40);
  // Compared without wrapping: 36 + 0xFFFFFFFF is no RIFF size of 35.
  const std::uint64_t riff = cause.riff_size;
  const std::uint64_t data = cause.data_size;
  if (data + 36 != riff) {
    // Tested before the pad byte, so an unset size of 0 or 0xffffffff is told as a stream's and
    // not as a mismatch.
    if (riff == 0 || riff == 0xffffffffu || data == 0 || data == 0xffffffffu) {
      fault(SourceFault::pipe_sizes);
    } else if (data + 37 == riff) {
      fault(SourceFault::pad_byte);
    } else {
      fault(SourceFault::sizes_disagree);
    }
  }
}

}  // namespace

SourceHeader read_source_header(ByteReader& reader) {
  SourceHeader source;
  // Zeroed, so that a short file leaves zeros and not stray memory in the fields read below.
  std::uint8_t header[wav_header_size] = {};
  const std::size_t got = reader.read(header, wav_header_size);
  if (reader.failed()) {
    source.verdict = SourceVerdict::read_failed;
    return source;
  }
  SourceFormat& format = source.format;
  // Taken from the RIFF size; in a canonical header this equals the size the data chunk gives,
  // since is_canonical() requires the two to agree.
  format.data_size = read_u32le(header + 4) - 36;
  format.channels = read_u16le(header + 22);
  format.source_rate = read_u32le(header + 24);
  format.block_align = read_u16le(header + 32);
  format.bits = read_u16le(header + 34);
  // 8 bits give a shift of 4 and 16 bits give -4.
  format.shift = static_cast<std::int16_t>(12 - format.bits);
  source.data_size = format.data_size;
  if (is_canonical(header, format)) {
    // A canonical header with another channel count gets its own verdict but still goes on to have
    // its cause recorded.
    source.verdict = format.channels == 1 ? SourceVerdict::accepted : SourceVerdict::multi_channel;
    if (source.verdict == SourceVerdict::accepted) return source;
  }
  SourceCause& cause = source.cause;
  cause.size = got;
  cause.kind = kind_of(header, got);
  if (cause.kind == FileKind::wav) find_faults(header, got, cause);
  // Makes sure that a refused WAV file has at least one cause to tell.
  if (cause.kind == FileKind::wav && cause.faults == 0) cause.add(SourceFault::unread_header);
  return source;
}

bool find_format_chunk(const std::uint8_t* bytes, std::size_t size, FormatChunk& chunk) {
  constexpr std::uint16_t extensible = 0xfffe;
  // Starts after the 12 bytes of the RIFF header. The position has 64 bits, so a chunk length near
  // 2^32 ends the loop instead of wrapping back.
  for (std::uint64_t at = 12; at + 8 <= size;) {
    const std::uint32_t length = read_u32le(bytes + at + 4);
    if (std::equal(bytes + at, bytes + at + 4, "fmt ") && at + 24 <= size) {
      std::uint16_t tag = read_u16le(bytes + at + 8);
      // The extensible format keeps the real tag in the first two bytes of its subformat, 24 bytes
      // into the chunk's body and so 32 from its start. If those bytes are not there, the tag
      // stays 0xfffe.
      if (tag == extensible && length >= 40 && at + 34 <= size) tag = read_u16le(bytes + at + 32);
      chunk.format_tag = tag;
      chunk.channels = read_u16le(bytes + at + 10);
      chunk.rate = read_u32le(bytes + at + 12);
      chunk.bits = read_u16le(bytes + at + 22);
      return true;
    }
    // Chunks start at even places: a length of 5 moves on by 8 + 5 + 1 = 14.
    at += 8 + std::uint64_t{length} + (length & 1);
  }
  return false;
}

// Returns 0 whenever the count is not known: another kind of file, a stream that ends early, or a
// size left unset. The reader is used up as far as the walk went.
std::uint64_t stated_data_frames(ChunkReader& reader) {
  std::uint8_t head[12] = {};
  if (reader.read(head, 12) != 12 || std::memcmp(head, "RIFF", 4) != 0 ||
      std::memcmp(head + 8, "WAVE", 4) != 0) {
    return 0;
  }
  std::uint32_t block_align = 0;
  // The limit ends the walk on a file made of endless small chunks.
  for (int chunk = 0; chunk < 64; ++chunk) {
    std::uint8_t id[16] = {};
    if (reader.read(id, 8) != 8) return 0;
    const std::uint32_t size = read_u32le(id + 4);
    if (std::memcmp(id, "data", 4) == 0) {
      // The frame size is still 0 when no format chunk came before the data, and this test also
      // prevents a division by zero.
      const bool stated = block_align != 0 && size != 0 && size != 0xffffffffu;
      return stated ? size / block_align : 0;
    }
    std::uint64_t skip = std::uint64_t{size} + (size & 1);
    if (std::memcmp(id, "fmt ", 4) == 0 && size >= 16) {
      // Reuses the id's buffer for the format's first 16 bytes, since the id has been compared by
      // now; the frame size is at 12 in them.
      if (reader.read(id, 16) != 16) return 0;
      block_align = read_u16le(id + 12);
      // Leaves what remains of the chunk with its pad byte: 2 bytes for a size of 18, none for 16.
      skip -= 16;
    }
    if (!reader.skip(skip)) return 0;
  }
  return 0;
}
