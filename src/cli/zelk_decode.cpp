// zelk-decode: the raw 4-bit ADPCM stream of the X68K to a 16-bit mono WAV
// file, rebuilt as the hardware plays it, so that it can be heard before it
// is copied to the machine. Everything it says goes to standard output.
#include "cli/zelk_decode.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "cli/command_line.h"
#include "cli/run_end.h"
#include "cli/zelk.h"
#include "convert/decoding.h"
#include "format/wav_header.h"

namespace {

constexpr const char* banner = "ZELK-DECODE  X68K PCM->WAV decoder  Test Version";
constexpr const char* usage =
    "usage:\n"
    "zelk-decode <source> <destination> [-f=<freq>]\n"
    "   <freq> : source data frequency(default:15600)\n"
    "Example:\n"
    "zelk-decode maido.pcm maido.wav\n";

// The number of code bytes in the source. The header, written first, states
// the size, so only a regular file, whose size is known before it is read,
// can be decoded; and it must be small enough for the header to describe.
std::uint64_t source_size(std::FILE* source, const char* source_name) {
  std::uint64_t size = 0;
  if (!regular_file_size(source, size)) {
    std::printf("Can't decode %s: not a regular file\n", source_name);
    end_run(1);
  }
  if (size > max_decodable_size) {
    std::printf("Can't decode %s: more than %" PRIu64 " bytes\n", source_name, max_decodable_size);
    end_run(1);
  }
  return size;
}

// A WAV file given as the source, most often by swapping the two names, would
// decode as noise over the file meant to hold its preview.
void refuse_wav_source(std::FILE* source, const char* source_name) {
  std::uint8_t start[12] = {};
  const std::size_t got = std::fread(start, 1, sizeof start, source);
  if (got == sizeof start && std::memcmp(start, "RIFF", 4) == 0 &&
      std::memcmp(start + 8, "WAVE", 4) == 0) {
    std::printf("Can't decode %s: a WAV file, not an ADPCM stream\n", source_name);
    end_run(1);
  }
  if (std::ferror(source) || std::fseek(source, 0, SEEK_SET) != 0) {
    std::printf("Can't read %s\n", source_name);
    end_run(1);
  }
}

}  // namespace

int run_zelk_decode(int argc, char** argv) {
  // On a terminal the line shows while the decoding runs.
  open_missing_standard_streams();
  const ConsoleOutput console;
  std::printf("%s\n", banner);
  try {
    CommandLine command = read_command_line(argc, argv, default_dest_rate, usage);

    const std::uint64_t size = source_size(command.source.get(), command.source_name);
    refuse_wav_source(command.source.get(), command.source_name);
    make_destination_empty(command.dest, command.dest_name);
    std::printf("decoding %" PRIu64 " samples at %" PRIu32 " Hz...", 2 * size, command.rate);
    FileReader source(command.source.get());
    FileWriter dest(command.dest.stream.get());
    end_on_failure(decode(source, size, dest, command.rate), command);
    std::printf("End\n");
    return close_files(command);
  } catch (const RunEnd& end) {
    // Streams still open were closed on the way out, as an exit would.
    return end.status;
  }
}

#ifndef ZELK_NO_MAIN
#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  return run_with_utf8_arguments(argc, argv, run_zelk_decode);
}
#else
int main(int argc, char** argv) {
  return run_zelk_decode(argc, argv);
}
#endif
#endif
