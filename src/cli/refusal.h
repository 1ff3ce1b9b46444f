// Why a source was refused, in words a user can act on, on the line the
// command line writes to standard error: what the header holds that zelk
// does not read, and what to run instead: zelk -p, or the FFmpeg command
// that makes a file zelk reads and the zelk command on it.
#pragma once

#include <cstdint>
#include <string>

#include "run/refusal_cause.h"
#include "run/source.h"

// The command line of a refused run, as the hint's commands repeat it.
struct RefusedRun {
  std::string source_name;
  std::string dest_name;
  std::uint32_t dest_rate = 0;
  bool quality = false;
};

// The one line said about a refused source: its name, the cause and the
// commands to run instead: `prepare_command` (zelk -p's) when it is not
// empty, which libsndfile reads, else the FFmpeg one and then zelk on what
// it makes.
std::string refusal_hint(const SourceCause& cause, const RefusedRun& run,
                         const std::string& prepare_command = {});

// The line said when zelk -p cannot open a source: what its first bytes
// tell of it, the FFmpeg command and then zelk on what it makes.
std::string prepared_refusal_hint(const SourceCause& cause, const RefusedRun& run);
