#include "cli/refusal.h"

#include <cstring>
#include <string>
#include <vector>

#include "format/wav_header.h"

namespace {

bool holds(const std::uint8_t* header, std::size_t size, std::size_t at, const char* id) {
  const std::size_t length = std::strlen(id);
  return at + length <= size && std::memcmp(header + at, id, length) == 0;
}

// A chunk id as it can be printed: control and non-ASCII bytes as '?'.
std::string chunk_id(const std::uint8_t* bytes) {
  std::string id;
  for (int i = 0; i < 4; ++i) {
    id += bytes[i] >= 0x20 && bytes[i] < 0x7f ? static_cast<char>(bytes[i]) : '?';
  }
  return id;
}

std::string join(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : "; ") + part;
  return text;
}

}  // namespace

std::string refusal_cause(const std::uint8_t* header, std::size_t size) {
  if (size < 12) return "is too short for a WAV file (" + std::to_string(size) + " bytes)";
  if (!holds(header, size, 0, "RIFF") || !holds(header, size, 8, "WAVE")) {
    // What people most often rename to .wav, or pick by mistake.
    const bool mp3 =
        holds(header, size, 0, "ID3") || (header[0] == 0xff && (header[1] & 0xe0) == 0xe0);
    if (mp3) return "is an MP3 file, not a WAV file";
    if (holds(header, size, 0, "OggS")) return "is an Ogg file, not a WAV file";
    if (holds(header, size, 0, "fLaC")) return "is a FLAC file, not a WAV file";
    if (holds(header, size, 4, "ftyp")) return "is an MP4 or M4A file, not a WAV file";
    return "is not a RIFF/WAVE file";
  }
  if (!holds(header, size, 12, "fmt ")) {
    return size < 16 ? "ends before its format chunk"
                     : "has a " + chunk_id(header + 12) + " chunk where its format chunk belongs";
  }
  // The format's fields stand at the same place whatever the chunk's size.
  std::vector<std::string> causes;
  const std::uint32_t fmt_size = read_u32le(header + 16);
  const std::uint16_t tag = read_u16le(header + 20);
  const std::uint16_t channels = read_u16le(header + 22);
  const std::uint32_t rate = read_u32le(header + 24);
  const std::uint32_t byte_rate = read_u32le(header + 28);
  const std::uint16_t block_align = read_u16le(header + 32);
  const std::uint16_t bits = read_u16le(header + 34);
  if (tag == 3) {
    causes.push_back("holds floating-point samples");
  } else if (tag == 0xfffe) {
    causes.push_back("uses the extensible format (format tag 0xFFFE)");
  } else if (tag != 1) {
    causes.push_back("is not integer PCM (format tag " + std::to_string(tag) + ")");
  }
  if (bits != 8 && bits != 16) {
    causes.push_back("holds " + std::to_string(bits) + "-bit samples, not 8 or 16");
  }
  if (channels != 1) causes.push_back("holds " + std::to_string(channels) + " channels, not 1");
  if (rate == 0) causes.push_back("gives a rate of 0 Hz");
  if (fmt_size != 16) {
    // The chunks after it then stand elsewhere: nothing more can be told.
    causes.push_back("has a format chunk of " + std::to_string(fmt_size) +
                     " bytes, not the plain 16-byte one");
    return join(causes);
  }
  if (byte_rate != std::uint32_t{block_align} * rate) {
    causes.push_back("gives a byte rate that disagrees with its rate and frame size");
  }
  if (bits / 8 > block_align) causes.push_back("gives frames shorter than their samples");
  if (size < 40) {
    causes.push_back("ends inside its header (" + std::to_string(size) + " bytes)");
    return join(causes);
  }
  if (!holds(header, size, 36, "data")) {
    causes.push_back("has a " + chunk_id(header + 36) + " chunk before its data");
    return join(causes);
  }
  const std::uint32_t riff_size = read_u32le(header + 4);
  const std::uint32_t data_size = size < 44 ? 0 : read_u32le(header + 40);
  if (riff_size - 36 != data_size) {
    if (riff_size == 0 || riff_size == 0xffffffffu || data_size == 0 || data_size == 0xffffffffu) {
      causes.push_back("has the sizes of a stream written to a pipe (RIFF " +
                       std::to_string(riff_size) + ", data " + std::to_string(data_size) + ")");
    } else if (riff_size - 37 == data_size) {
      causes.push_back("has a RIFF size one more than its data needs (a pad byte)");
    } else {
      causes.push_back("has a RIFF size (" + std::to_string(riff_size) +
                       ") that disagrees with its data size (" + std::to_string(data_size) + ")");
    }
  }
  return causes.empty() ? "has a header zelk does not read" : join(causes);
}

std::string shell_quoted(const std::string& text) {
  bool plain = !text.empty();
  for (const char c : text) {
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      std::strchr("._-+=/", c) != nullptr;
    plain = plain && safe;
  }
  if (plain) return text;
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string preparing_command(const std::string& source_name, std::uint32_t dest_rate) {
  const std::string rate = std::to_string(dest_rate);
  const std::size_t slash = source_name.rfind('/');
  const std::size_t dot = source_name.rfind('.');
  const bool has_extension =
      dot != std::string::npos && dot != 0 && (slash == std::string::npos || dot > slash + 1);
  const std::string prepared =
      (has_extension ? source_name.substr(0, dot) : source_name) + "-" + rate + ".wav";
  return "ffmpeg -i " + shell_quoted(source_name) + " -ac 1 -ar " + rate +
         " -c:a pcm_s16le -fflags +bitexact -map_metadata -1 " + shell_quoted(prepared);
}

std::string refusal_hint(const std::uint8_t* header, std::size_t size,
                         const std::string& source_name, std::uint32_t dest_rate) {
  return "zelk: " + source_name + " " + refusal_cause(header, size) +
         ". To make a file zelk reads (mono, 16-bit, " + std::to_string(dest_rate) +
         " Hz): " + preparing_command(source_name, dest_rate);
}
