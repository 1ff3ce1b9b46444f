/*
 * Turns the cause recorded for a refused source into a phrase that reads on from the file's name.
 * A file that is not RIFF/WAVE gets one phrase for its kind; a WAV file gets one for each fault
 * set in the cause, joined in a fixed order. It judges nothing itself and only words what the
 * header check stored.
 */
#include "run/refusal_cause.h"

#include <utility>
#include <vector>

namespace {

// A chunk id as it can be printed: control and non-ASCII bytes as '?'.
std::string chunk_id(const SourceCause& cause) {
  std::string id;
  for (const std::uint8_t byte : cause.chunk_id) {
    id += byte >= 0x20 && byte < 0x7f ? static_cast<char>(byte) : '?';
  }
  return id;
}

std::string what_it_is(FileKind kind, std::size_t size) {
  switch (kind) {
    case FileKind::too_short:
      return "is too short for a WAV file (" + std::to_string(size) + " bytes)";
    case FileKind::mp3:
      return "is an MP3 file, not a WAV file";
    case FileKind::ogg:
      return "is an Ogg file, not a WAV file";
    case FileKind::flac:
      return "is a FLAC file, not a WAV file";
    case FileKind::mp4:
      return "is an MP4 or M4A file, not a WAV file";
    // refusal_cause() handles WAV files before it calls this, so that case stands here only to
    // complete the switch.
    case FileKind::other:
    case FileKind::wav:
      break;
  }
  return "is not a RIFF/WAVE file";
}

}  // namespace

std::string refusal_cause(const SourceCause& cause) {
  if (cause.kind != FileKind::wav) return what_it_is(cause.kind, cause.size);
  const auto n = [](auto value) { return std::to_string(value); };
  // The order of this table is the order of the text, whatever order the faults were added in.
  // Every phrase is built on each call, also those of faults that are not set, so a phrase may use
  // only fields that can be printed in any state.
  const std::vector<std::pair<SourceFault, std::string>> phrases = {
      {SourceFault::ends_before_format, "ends before its format chunk"},
      {SourceFault::other_chunk_for_format,
       "has a " + chunk_id(cause) + " chunk where its format chunk belongs"},
      {SourceFault::float_samples, "holds floating-point samples"},
      {SourceFault::extensible_format, "uses the extensible format (format tag 0xFFFE)"},
      {SourceFault::not_integer_pcm, "is not integer PCM (format tag " + n(cause.format_tag) + ")"},
      {SourceFault::sample_bits, "holds " + n(cause.bits) + "-bit samples, not 8 or 16"},
      {SourceFault::channels, "holds " + n(cause.channel_count) + " channels, not 1"},
      {SourceFault::zero_rate, "gives a rate of 0 Hz"},
      {SourceFault::format_chunk_size,
       "has a format chunk of " + n(cause.format_size) + " bytes, not the plain 16-byte one"},
      {SourceFault::byte_rate, "gives a byte rate that disagrees with its rate and frame size"},
      {SourceFault::short_frames, "gives frames shorter than their samples"},
      {SourceFault::ends_inside_header, "ends at byte " + n(cause.size) + ", inside its header"},
      {SourceFault::chunk_before_data, "has a " + chunk_id(cause) + " chunk before its data"},
      {SourceFault::pipe_sizes, "has the sizes of a stream written to a pipe (RIFF " +
                                    n(cause.riff_size) + ", data " + n(cause.data_size) + ")"},
      {SourceFault::pad_byte, "has a RIFF size one more than its data needs (a pad byte)"},
      {SourceFault::sizes_disagree, "has a RIFF size (" + n(cause.riff_size) +
                                        ") that disagrees with its data size (" +
                                        n(cause.data_size) + ")"},
      {SourceFault::unread_header, "has a header zelk does not read"},
  };
  std::string text;
  for (const auto& [fault, phrase] : phrases) {
    // A stereo 24-bit file with a LIST chunk at byte 36 gives "holds 24-bit samples, not 8 or 16;
    // holds 2 channels, not 1; has a LIST chunk before its data". With no fault set the text stays
    // empty.
    if (cause.has(fault)) text += (text.empty() ? "" : "; ") + phrase;
  }
  return text;
}
