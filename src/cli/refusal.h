// Why a source was refused, in words a user can act on, on the line the
// command line writes to standard error: what the header holds that zelk
// does not read, and what to run instead: zelk -p, or the FFmpeg command
// that makes a file zelk reads.
#pragma once

#include <cstdint>
#include <string>

#include "run/refusal_cause.h"
#include "run/source.h"

// The one line said about a refused source: its name, the cause and the
// command to run instead: `prepare_command` (zelk -p's) when it is not
// empty, which libsndfile reads, else the FFmpeg one.
std::string refusal_hint(const SourceCause& cause, const std::string& source_name,
                         std::uint32_t dest_rate, const std::string& prepare_command = {});

// The line said when zelk -p cannot open a source: what its first bytes
// tell of it, and the FFmpeg command.
std::string prepared_refusal_hint(const SourceCause& cause, const std::string& source_name,
                                  std::uint32_t dest_rate);
