#include "cli/command_line.h"

#include <cstdio>

bool read_command_line(int argc, char** argv, ProgramRun& run, CommandLine& command) {
  const auto usage = [&] {
    run.refuse_usage();
    return false;
  };
  // -q and -p do not count: "zelk song.mp3 song.pcm -f=7813 -q -p" is taken.
  int counted = 0;
  for (int i = 1; i < argc; ++i)
    counted += is_option(argv[i]) && run.is_uncounted_option(argv[i]) ? 0 : 1;
  if (counted < 2 || counted > 4) return usage();
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (is_option(arg)) {
      if (!run.take_option(arg)) return usage();
    } else if (!command.source) {
      command.source = open_source(arg);
      command.source_name = arg;
      if (!command.source) {
        run.cannot_open(arg);
        return false;
      }
    } else if (!command.dest.stream) {
      command.dest = open_destination(arg, command.source);
      command.dest_name = arg;
      if (!command.dest.stream) {
        run.cannot_create(arg);
        return false;
      }
    } else {
      return usage();
    }
  }
  if (!command.source || !command.dest.stream) return usage();
  return true;
}

int close_files(CommandLine& command) {
  static_cast<void>(std::fclose(command.source.release()));
  return std::fclose(command.dest.stream.release()) == 0 ? 0 : 255;
}
