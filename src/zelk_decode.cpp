// zelk-decode: the raw 4-bit ADPCM stream of the X68K to a 16-bit mono WAV
// file, rebuilt as the hardware plays it, so that it can be heard before it
// is copied to the machine. Everything it says goes to standard output.
#include "zelk_decode.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>

#include "decoding.h"
#include "files.h"
#include "rate_option.h"
#include "run_end.h"
#include "wav_header.h"
#include "zelk.h"

namespace {

constexpr const char* banner = "ZELK-DECODE  X68K PCM->WAV decoder  Test Version";
constexpr const char* usage =
    "usage:\n"
    "zelk-decode <source> <destination> [-f=<freq>]\n"
    "   <freq> : source data frequency(default:15600)\n"
    "Example:\n"
    "zelk-decode maido.pcm maido.wav\n";

[[noreturn]] void end_with_usage() {
  std::printf("%s", usage);
  end_run(1);
}

// The number of code bytes in the source. The header, written first, states
// the size, so only a regular file, whose size is known before it is read,
// can be decoded; and it must be small enough for the header to describe.
std::uint64_t source_size(std::FILE* source, const char* source_name) {
  struct stat status {};
  if (fstat(fileno(source), &status) != 0 || !S_ISREG(status.st_mode)) {
    std::printf("Can't decode %s: not a regular file\n", source_name);
    end_run(1);
  }
  const auto size = static_cast<std::uint64_t>(status.st_size);
  if (size > max_decodable_size) {
    std::printf("Can't decode %s: more than %" PRIu64 " bytes\n", source_name, max_decodable_size);
    end_run(1);
  }
  return size;
}

}  // namespace

int run_zelk_decode(int argc, char** argv) {
  // On a terminal the line shows while the decoding runs.
  if (isatty(fileno(stdout))) std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::printf("%s\n", banner);
  try {
    if (argc < 3 || argc > 5) end_with_usage();

    std::uint32_t rate = default_dest_rate;
    Stream source;
    Destination dest;
    const char* source_name = nullptr;
    const char* dest_name = nullptr;
    // As in zelk: files are opened as their names are met, and an argument
    // starting with '/' is always an option.
    for (int i = 1; i < argc; ++i) {
      const char* arg = argv[i];
      if (is_option(arg)) {
        if (!read_rate_option(arg, rate)) end_with_usage();
      } else if (!source) {
        source = open_source(arg);
        source_name = arg;
      } else if (!dest.stream) {
        dest = open_destination(arg, source);
        dest_name = arg;
      } else {
        end_with_usage();
      }
    }
    if (!source || !dest.stream) end_with_usage();
    // The last rate option counts; the header must be able to hold it.
    if (rate == 0 || rate > max_wav_rate) end_with_usage();

    const std::uint64_t size = source_size(source.get(), source_name);
    make_destination_empty(dest, dest_name);
    std::printf("decoding %" PRIu64 " samples at %" PRIu32 " Hz...", 2 * size, rate);
    decode(source.get(), source_name, size, dest.stream.get(), dest_name, rate);
    std::printf("End\n");

    static_cast<void>(std::fclose(source.release()));
    return std::fclose(dest.stream.release()) == 0 ? 0 : 255;
  } catch (const RunEnd& end) {
    // Streams still open were closed on the way out, as an exit would.
    return end.status;
  }
}

#ifndef ZELK_NO_MAIN
int main(int argc, char** argv) {
  return run_zelk_decode(argc, argv);
}
#endif
