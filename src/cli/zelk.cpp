#include "cli/zelk.h"

#include <cstdio>

#include "cli/command_line.h"
#include "cli/processors.h"
#include "cli/refusal.h"
#include "cli/standard_output.h"
#include "run/zelk.h"

int zelk_command(int argc, char** argv) {
  // On a terminal each progress dot must show as it is printed.
  open_missing_standard_streams();
  const ConsoleOutput console;
  ZelkRun run(print_to_standard_output);
  CommandLine command;
  if (!read_command_line(argc, argv, run, command)) return 1;
  FileReader source(command.source.get());
  FileWriter dest(command.dest.stream.get());
  const auto empty_destination = [&] { return make_destination_empty(command.dest); };
  if (!run.begin(source, command.source_name, dest, command.dest_name, empty_destination,
                 usable_processors())) {
    // The message on standard output stays what scripts have always read;
    // why, and what to run, goes to standard error.
    if (const SourceHeader* refused = run.refused_source()) {
      std::fflush(stdout);
      std::fprintf(stderr, "%s\n",
                   refusal_hint(refused->cause, command.source_name, run.rate()).c_str());
    }
    return 1;
  }
  return finish_run(run, command);
}
