// The command line both programs take: <source> <destination> [-f=<freq>],
// the rate option also written with "F" and with a leading "/", anywhere
// among the file names; zelk also takes -q (or -Q, /q, /Q) and -p (or -P, /p, /P). An argument that
// begins with "-" is an option. One that begins with "/" is an option too,
// unless it holds another "/": no option does, and every absolute path but
// one directly under the root does, so /f=8000 is an option and
// /home/me/voice.wav a file name. A file under the root is written //x.wav.
// Which options there are, and what they mean, is the run's (run/options.h).
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>

#include "cli/destination.h"
#include "cli/files.h"
#include "run/program.h"

inline bool is_option(const char* arg) {
  return arg[0] == '-' || (arg[0] == '/' && std::strchr(arg + 1, '/') == nullptr);
}

struct CommandLine {
  const char* program = "zelk";  // the name the lines on standard error begin with
  bool keep_wav_files = false;   // an existing WAV file is no destination (zelk)
  Stream source;
  Destination dest;
  const char* source_name = nullptr;
  const char* dest_name = nullptr;
};

// Answers an argument that asks for the help or the version, wherever it
// stands, on standard output: the exit status (0) when it did, none when the
// arguments ask for a run.
std::optional<int> answer_request(int argc, char** argv, const ProgramText& text);

// Reads the arguments (argv[0] the program name) in order, the options into
// `run`, opening the source and the destination as their names are met, so
// that the first bad argument decides the message. False, once `run` has
// said why, on a wrong count (2 to 4 arguments, -q and -p apart), an option the run does not
// take, a third file name or a missing one, or a file that cannot be
// opened. None of these touches the destination's contents. A file that
// cannot be opened has the system's reason said on standard error, but a
// WAV file kept from being the destination, whose line is the caller's.
// Once the destination is open, the run's text goes to standard error if
// the destination is standard output, else to standard output.
// A rate option that may not give the rate its writer meant is told on
// standard error first, with what to write instead.
bool read_command_line(int argc, char** argv, ProgramRun& run, CommandLine& command);

// Closes the source, then the destination, and gives the exit status of a
// completed run: 0, or 255, with the reason, when the destination's last
// bytes cannot be written, it cannot be closed or it cannot take the
// temporary file's place.
int close_files(CommandLine& command);

// After a run that failed: the system's reason for the failed read or write.
void say_why_run_failed(const CommandLine& command, const FileReader* source);

// Steps a begun run (ZelkRun, ZelkDecodeRun) to its end and gives the exit
// status: 1 when it failed, else that of close_files.
template <typename Run>
int finish_run(Run& run, CommandLine& command, const FileReader& source) {
  Progress progress = Progress::going;
  while (progress == Progress::going) progress = run.step(SIZE_MAX);
  if (progress == Progress::done) return close_files(command);
  say_why_run_failed(command, &source);
  return 1;
}
