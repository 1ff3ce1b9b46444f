#include "cli/zelk_decode.h"

#include <cstdint>
#include <optional>

#include "cli/command_line.h"
#include "cli/standard_output.h"
#include "run/zelk_decode.h"

int zelk_decode_command(int argc, char** argv) {
  // On a terminal the line shows while the decoding runs.
  open_missing_standard_streams();
  const ConsoleOutput console;
  if (const auto answered = answer_request(argc, argv, zelk_decode_text())) return *answered;
  // Held until the destination is known: standard output may be it.
  const RunText text;
  ZelkDecodeRun run(print_to_standard_output);
  CommandLine command;
  command.program = "zelk-decode";
  if (!read_command_line(argc, argv, run, command)) return 1;
  // Only a regular file's size is known before it is read.
  std::optional<std::uint64_t> size;
  std::uint64_t bytes = 0;
  if (regular_file_size(command.source.get(), bytes)) size = bytes;
  FileReader source(command.source.get());
  Destination& dest = command.dest;
  const auto empty_destination = [&] { return dest.begin_writing(); };
  if (!run.begin(source, command.source_name, size, dest, command.dest_name, empty_destination)) {
    say_why_run_failed(command, &source);
    return 1;
  }
  // However the run ends, a log holds what it said before the decoding.
  flush_run_text();
  return finish_run(run, command, source);
}
