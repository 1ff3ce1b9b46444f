// The command line both programs take: <source> <destination> [-f=<freq>],
// the rate option also written with "F" and with a leading "/", anywhere
// among the file names; zelk also takes -q (or -Q, /q, /Q). An argument that
// begins with "-" is an option. One that begins with "/" is an option too,
// unless it holds another "/": no option does, and every absolute path but
// one directly under the root does, so /f=8000 is an option and
// /home/me/voice.wav a file name. A file under the root is written //x.wav.
#pragma once

#include <cstdint>
#include <cstring>

#include "cli/files.h"
#include "format/wav_header.h"

inline bool is_option(const char* arg) {
  return arg[0] == '-' || (arg[0] == '/' && std::strchr(arg + 1, '/') == nullptr);
}

// The rates both programs take, in Hz: 0 Hz gives no samples, and a rate
// above max_wav_rate could not be written into zelk-decode's header.
constexpr std::uint32_t min_rate = 1;
constexpr std::uint32_t max_rate = max_wav_rate;

// The text of a rate option after its third character, read as a decimal
// number: leading white space, an optional sign, then digits, all modulo 2^32.
std::uint32_t parse_rate(const char* text);

// Reads the option `arg` into `rate`. False when it is no rate option: its
// second character is not "F" or "f", or it is too short to hold a rate.
// The third character is skipped whatever it is.
bool read_rate_option(const char* arg, std::uint32_t& rate);

// Whether the option `arg` is the quality option: exactly "-q", "-Q", "/q" or "/Q".
bool is_quality_option(const char* arg);

struct CommandLine {
  Stream source;
  Destination dest;
  const char* source_name = nullptr;
  const char* dest_name = nullptr;
  std::uint32_t rate = 0;  // the last rate option's, or the default
  bool quality = false;    // -q was given
};

// Which options a program takes besides the rate.
enum class QualityOption { refused, accepted };

// Prints the usage text and ends the run with status 1.
[[noreturn]] void end_with_usage(const char* usage);

// Reads the arguments (argv[0] the program name) in order, opening the source
// and the destination as their names are met, so that the first bad argument
// decides the message. Ends the run with `usage` on a wrong count (2 to 4
// arguments), an unknown option (-q too, unless `quality` accepts it), a
// third file name or a missing one, and, once every argument is read, on a
// rate outside min_rate..max_rate. None of these touches the destination's
// contents.
CommandLine read_command_line(int argc, char** argv, std::uint32_t default_rate, const char* usage,
                              QualityOption quality = QualityOption::refused);

// Prints "Can't read <source>" or "Can't write <destination>", the names as
// typed, and ends the run with status 1 when the run did not end well.
void end_on_failure(RunOutcome outcome, const CommandLine& command);

// Closes the source, then the destination, and gives the exit status of a
// completed run: 0, or 255 when the destination's last bytes cannot be
// written or it cannot be closed.
int close_files(CommandLine& command);
