#include "cli/command_line.h"

#include <cstdio>

#include "cli/standard_output.h"
#include "cli/system_error.h"

bool read_command_line(int argc, char** argv, ProgramRun& run, CommandLine& command) {
  const auto usage = [&] {
    run.refuse_usage();
    flush_run_text();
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
        const SystemError why = last_system_error();
        run.cannot_open(arg);
        flush_run_text();
        say_why(command.program, arg, system_reason(why));
        return false;
      }
    } else if (!command.dest.is_open()) {
      command.dest_name = arg;
      if (!command.dest.open(arg, command.source, command.keep_wav_files)) {
        run.cannot_create(arg);
        flush_run_text();
        if (command.dest.refusal() == DestinationRefusal::source) {
          say_why(command.program, arg, "the source file itself, which would be lost");
        } else if (command.dest.refusal() == DestinationRefusal::system) {
          say_why(command.program, arg, system_reason(command.dest.error()));
        }
        return false;
      }
      // From here on, nothing the run says can reach the stream; a log
      // holds the banner, should the source keep the run waiting.
      send_run_text_to(command.dest.is_standard_output() ? stderr : stdout);
      flush_run_text();
    } else {
      return usage();
    }
  }
  if (!command.source || !command.dest.is_open()) return usage();
  return true;
}

int close_files(CommandLine& command) {
  static_cast<void>(std::fclose(command.source.release()));
  if (command.dest.finish()) return 0;
  say_why(command.program, command.dest_name, system_reason(command.dest.error()));
  return 255;
}

void say_why_run_failed(const CommandLine& command, const FileReader* source) {
  if (command.dest.failed()) {
    say_why(command.program, command.dest_name, system_reason(command.dest.error()));
  } else if (source != nullptr && source->failed()) {
    say_why(command.program, command.source_name, system_reason(source->error()));
  }
}
