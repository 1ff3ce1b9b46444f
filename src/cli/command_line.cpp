/*
 * Turns the arguments into an open source and destination, and reports how their use ended.
 * answer_request opens nothing, so a caller can try it before read_command_line, which goes over
 * the arguments three times: for rate notices, for the count, then to take options and open files.
 * The CommandLine it fills carries both files on to close_files after a completed run, or to
 * say_why_run_failed.
 */
#include "cli/command_line.h"

#include <cstdio>
#include <string>

#include "cli/standard_output.h"
#include "cli/system_error.h"
#include "run/options.h"

std::optional<int> answer_request(int argc, char** argv, const ProgramText& text) {
  for (int i = 1; i < argc; ++i) {
    // When both help and version are asked for, the earlier argument decides.
    switch (request_of(argv[i])) {
      case Request::run:
        break;
      case Request::help:
        static_cast<void>(std::fputs(help_text(text).c_str(), stdout));
        return 0;
      case Request::version:
        static_cast<void>(std::fputs(version_text(text).c_str(), stdout));
        return 0;
    }
  }
  return std::nullopt;
}

bool read_command_line(int argc, char** argv, ProgramRun& run, CommandLine& command) {
  const auto usage = [&] {
    run.refuse_usage();
    flush_run_text();
    return false;
  };
  // Said of every rate option, whatever else is wrong with the command line.
  for (int i = 1; i < argc; ++i) {
    if (!is_option(argv[i])) continue;
    std::string notice = rate_notice(argv[i]);
    if (notice.empty()) notice = lone_rate_notice(argv[i], i + 1 < argc ? argv[i + 1] : nullptr);
    if (!notice.empty()) print_note(std::string(run.name()) + ": " + notice);
  }
  // -q and -p do not count: "zelk song.mp3 song.pcm -f=7813 -q -p" is taken.
  int counted = 0;
  // A pass of its own, so that a wrong count is refused before any file is opened or created. In
  // the example above -q and -p add 0 and the other three 1 each, giving 3.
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
        // Taken before the run's text is printed, since output calls may overwrite the system's
        // last error.
        const SystemError why = last_system_error();
        run.cannot_open(arg);
        flush_run_text();
        say_why(command.program, arg, system_reason(why));
        return false;
      }
    } else if (!command.dest.is_open()) {
      command.dest_name = arg;
      // Reached only with the source open: open() compares the two files to refuse the source
      // under another name.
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
  // The count does not prove there are two names: "song.mp3 -f=8000" counts 2 and gets here
  // without a destination.
  if (!command.source || !command.dest.is_open()) return usage();
  return true;
}

int close_files(CommandLine& command) {
  // The source was only read, so a failed close loses nothing. The destination must have been
  // through begin_writing, as finish() closes the stream attached there.
  static_cast<void>(std::fclose(command.source.release()));
  if (command.dest.finish()) return 0;
  say_why(command.program, command.dest_name, system_reason(command.dest.error()));
  return 255;
}

void say_why_run_failed(const CommandLine& command, const FileReader* source) {
  // If both failed, only the destination's reason is given; if neither did, nothing is printed.
  if (command.dest.failed()) {
    say_why(command.program, command.dest_name, system_reason(command.dest.error()));
  } else if (source != nullptr && source->failed()) {
    say_why(command.program, command.source_name, system_reason(source->error()));
  }
}
