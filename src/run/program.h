// What the runs of both programs share: the one place all their text goes,
// the options they take, and the messages about their two files. A run does
// no I/O of its own: its shell (the command line, the page) opens the files,
// hands them over as a reader and a writer, prints the text where it
// belongs and turns the end of the run into an exit status.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "convert/stream_io.h"
#include "run/options.h"

// Where a run's text goes, in order: standard output for the programs.
using Print = std::function<void(const std::string& text)>;

// Where a run stands after a step.
enum class Progress { going, done, failed };

// What tells the programs apart on their first line and in their usage.
struct ProgramText {
  const char* banner;
  const char* name;     // "zelk"
  const char* rate_of;  // what the rate is the rate of: "destination"
  const char* example;  // the example's two file names
  const char* help;     // the lines the help adds after the usage
};

// The programs' version, as the project gives it: "1.1.0".
const char* program_version();

// The usage text, as every argument error prints it.
std::string usage_text(const ProgramText& text);
// What --help prints: the banner, the usage text and the help's lines.
std::string help_text(const ProgramText& text);
// What --version prints: the program's name and version.
std::string version_text(const ProgramText& text);

// What an argument asks of the program instead of a run.
enum class Request { run, help, version };
// --help, -h, -?, /? ask for the help; --version, -V for the version.
Request request_of(const char* arg);

class ProgramRun {
 public:
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  // Takes one option of the command line: the rate option, and -q and -p
  // where the program takes them. False when the program takes no such option.
  bool take_option(const char* option);
  // Whether `option` is one the program takes that does not count towards
  // the command line's limit of four arguments: -q and -p.
  bool is_uncounted_option(const char* option) const;
  // The rate and -q as the shell's own controls give them.
  void choose(std::uint32_t rate, bool quality);
  std::uint32_t rate() const { return rate_; }
  bool quality() const { return quality_; }
  bool prepare() const { return prepare_; }
  // The program's name, that its lines on standard error start with.
  const char* name() const { return name_; }

  // The messages of a run refused before its source is read: the usage
  // text, and a source or destination that cannot be opened.
  void refuse_usage() const;
  void cannot_open(const char* source_name) const;
  void cannot_create(const char* dest_name) const;

 protected:
  ProgramRun(Print print, const ProgramText& text, bool takes_quality);
  ~ProgramRun() = default;

  void say(const std::string& text) const { print_(text); }
  // Takes the names the messages give, and judges the rate (the last option
  // counts): false, with the usage, when the program does not take it.
  bool start(const char* source_name, const char* dest_name);
  void cannot_read() const;
  void cannot_write() const;
  // Empties the destination through the shell's hook, if any, once the run
  // is sure to write; false, with the message, when that fails.
  bool clear_destination(const std::function<bool()>& hook) const;
  // The end of the conversion or decoding: its message, or "End".
  Progress ended(RunOutcome outcome) const;

  bool quality_ = false;  // -q was given
  bool prepare_ = false;  // -p was given

 private:
  Print print_;
  std::string usage_;
  const char* name_;
  bool takes_quality_;
  std::uint32_t rate_ = default_rate;
  const char* source_name_ = "";
  const char* dest_name_ = "";
};
