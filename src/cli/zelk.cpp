// zelk: RIFF/WAVE PCM (mono, 8 or 16 bits) to the raw 4-bit ADPCM stream of
// the X68K, at a chosen rate. Everything it says goes to standard output.
#include "cli/zelk.h"

#include <cstdio>

#include "cli/command_line.h"
#include "cli/processors.h"
#include "cli/run_end.h"
#include "cli/source_header.h"
#include "convert/conversion.h"

namespace {

constexpr const char* banner = "ZELK  WAV->X68K PCM converter  Test Version";
constexpr const char* usage =
    "usage:\n"
    "zelk <source> <destination> [-f=<freq>]\n"
    "   <freq> : destination data frequency(default:15600)\n"
    "Example:\n"
    "zelk dowk016.wav maido.pcm\n";

}  // namespace

int run_zelk(int argc, char** argv) {
  // On a terminal each progress dot must show as it is printed.
  open_missing_standard_streams();
  const ConsoleOutput console;
  std::printf("%s\n", banner);
  try {
    CommandLine command =
        read_command_line(argc, argv, default_dest_rate, usage, QualityOption::accepted);
    const SourceFormat format =
        read_source_header(command.source.get(), command.source_name, command.rate);
    make_destination_empty(command.dest, command.dest_name);
    // -q changes only which codes are chosen: the stream has the same
    // format and length. It searches on every processor the process may
    // run on, with the same codes as on one.
    FileReader source(command.source.get());
    FileWriter dest(command.dest.stream.get());
    std::printf("converting.");
    const RunOutcome outcome = convert(
        format, command.rate, command.quality ? EncoderKind::search : EncoderKind::greedy, source,
        dest, [] { std::printf("."); }, command.quality ? usable_processors() : 1);
    end_on_failure(outcome, command);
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
  return run_with_utf8_arguments(argc, argv, run_zelk);
}
#else
int main(int argc, char** argv) {
  return run_zelk(argc, argv);
}
#endif
#endif
