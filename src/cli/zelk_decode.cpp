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
  ZelkDecodeRun run(print_to_standard_output);
  CommandLine command;
  if (!read_command_line(argc, argv, run, command)) return 1;
  // Only a regular file's size is known before it is read.
  std::optional<std::uint64_t> size;
  std::uint64_t bytes = 0;
  if (regular_file_size(command.source.get(), bytes)) size = bytes;
  FileReader source(command.source.get());
  FileWriter dest(command.dest.stream.get());
  const auto empty_destination = [&] { return make_destination_empty(command.dest); };
  if (!run.begin(source, command.source_name, size, dest, command.dest_name, empty_destination)) {
    return 1;
  }
  return finish_run(run, command);
}
