// zelk: RIFF/WAVE PCM (mono, 8 or 16 bits) to the raw 4-bit ADPCM stream of
// the X68K, at a chosen rate. Everything it says goes to standard output.
#include "zelk.h"

#include <unistd.h>

#include <cstdio>

#include "conversion.h"
#include "files.h"
#include "rate_option.h"
#include "run_end.h"
#include "source_header.h"

namespace {

constexpr const char* banner = "ZELK  WAV->X68K PCM converter  Test Version";
constexpr const char* usage =
    "usage:\n"
    "zelk <source> <destination> [-f=<freq>]\n"
    "   <freq> : destination data frequency(default:15600)\n"
    "Example:\n"
    "zelk dowk016.wav maido.pcm\n";

[[noreturn]] void end_with_usage() {
  std::printf("%s", usage);
  end_run(1);
}

}  // namespace

int run_zelk(int argc, char** argv) {
  // On a terminal each progress dot must show as it is printed.
  if (isatty(fileno(stdout))) std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::printf("%s\n", banner);
  try {
    if (argc < 3 || argc > 5) end_with_usage();

    std::uint32_t dest_rate = default_dest_rate;
    Stream source;
    Destination dest;
    const char* source_name = nullptr;
    const char* dest_name = nullptr;
    // Files are opened as their names are met, so the first bad argument
    // decides the message. An argument starting with '/' is always an option.
    for (int i = 1; i < argc; ++i) {
      const char* arg = argv[i];
      if (is_option(arg)) {
        if (!read_rate_option(arg, dest_rate)) end_with_usage();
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

    const SourceFormat format = read_source_header(source.get(), source_name, dest_rate);
    make_destination_empty(dest, dest_name);
    convert(source.get(), source_name, dest.stream.get(), dest_name, format, dest_rate);

    static_cast<void>(std::fclose(source.release()));
    return std::fclose(dest.stream.release()) == 0 ? 0 : 255;
  } catch (const RunEnd& end) {
    // Streams still open were closed on the way out, as an exit would.
    return end.status;
  }
}

#ifndef ZELK_NO_MAIN
int main(int argc, char** argv) {
  return run_zelk(argc, argv);
}
#endif
